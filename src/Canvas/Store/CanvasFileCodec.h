#pragma once

#include <expected>
#include <optional>

#include <QByteArray>

#include "Canvas/Store/CanvasStoredLayout.h"
#include "Foundation/Json/StoredJson.h"

// The canvas file's JSON form: compact, absent optional values left out, identifiers
// upper-case, chat dates as seconds since 1 January 2001. The reader is strict: a
// missing required key, a wrong JSON type or a word outside its list refuses the
// whole file; keys it does not know are ignored. Every number read is brought within
// CanvasBoundsPolicy. Pure; any thread.
namespace qm::CanvasFileCodec {

// Far above any canvas a user makes (ten thousand cards with their chat state); a
// larger file is not read, so it cannot exhaust memory at start.
constexpr qint64 maximumFileBytes = qint64(64) << 20;
constexpr double minimumGap = 8;
constexpr double maximumGap = 40;
constexpr double defaultGap = 16;

// Fails, naming the value, when a number is not finite: JSON cannot hold it.
std::expected<QByteArray, StoredJsonError> encode(const CanvasStoredLayout& layout);
std::expected<CanvasStoredLayout, StoredJsonError> decode(const QByteArray& data);

}  // namespace qm::CanvasFileCodec
