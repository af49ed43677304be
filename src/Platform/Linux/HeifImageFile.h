#pragma once

#include <expected>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "Platform/DesktopError.h"
#include "Platform/ImageCodec.h"

// HEIF files (HEIC photos among them) read through libheif: Qt's image plug-ins on Linux
// do not read them. Any thread.
namespace qm::HeifImageFile {

// The most pixels decoded, checked against the header before any decoding: a 48-megapixel
// phone photo fits; a small file that claims 30,000 × 30,000 would take gigabytes.
inline constexpr qint64 maximumPixels = qint64(64) << 20;

// Whether the file's first bytes are those of a HEIF file that libheif can decode.
bool isHeif(const QString& path);
// The same of a file's first bytes already read (12 at least to tell).
bool isHeifHead(const QByteArray& head);
// The primary image's size, with its rotation and mirroring applied, and whether it has alpha.
std::expected<ImageFileProperties, DesktopError> properties(const QString& path);
// The primary image, turned upright by its rotation and mirroring, its longest side at most
// `maxLongestSide` (never enlarged; 0 for the full size). libheif decodes only at full
// size: the scaled copy is made from its pixels directly, so no second full-size image
// is held. imageTooLarge, before decoding, past maximumPixels.
std::expected<QImage, DesktopError> decode(const QString& path, int maxLongestSide = 0);
// The same at full size of a whole HEIF file held in memory.
std::expected<QImage, DesktopError> decodeBytes(const QByteArray& bytes);

}  // namespace qm::HeifImageFile
