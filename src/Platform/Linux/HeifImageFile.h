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

// Whether the file's first bytes are those of a HEIF file that libheif can decode.
bool isHeif(const QString& path);
// The same of a file's first bytes already read (12 at least to tell).
bool isHeifHead(const QByteArray& head);
// The primary image's size, with its rotation and mirroring applied, and whether it has alpha.
std::expected<ImageFileProperties, DesktopError> properties(const QString& path);
// The primary image decoded in full, turned upright by its rotation and mirroring.
std::expected<QImage, DesktopError> decode(const QString& path);
// The same of a whole HEIF file held in memory.
std::expected<QImage, DesktopError> decodeBytes(const QByteArray& bytes);

}  // namespace qm::HeifImageFile
