#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QSize>
#include <QString>

#include "Platform/DesktopError.h"

class QImage;

namespace qm {

// What the header of an image file tells of its first image, read without decoding its pixels.
struct ImageFileProperties {
    QSize pixelSize;  // as stored; invalid or empty when the file does not say
    // None when the pixels would have to be decoded to tell (Qt's WebP and GIF readers).
    std::optional<bool> hasAlpha;

    bool operator==(const ImageFileProperties&) const = default;
};

enum class ImageFileFormat { png, jpeg };

// Encodes captures and attachments and decodes images, in memory or from files: the
// image I/O of the platform. Pure; any thread.
class ImageCodec {
public:
    virtual ~ImageCodec();

    virtual std::expected<QByteArray, DesktopError> encodePng(const QImage& image) = 0;
    // Scaled down (never up) to at most `maxWidth` pixels wide first.
    virtual std::expected<QByteArray, DesktopError> encodeJpeg(const QImage& image, int maxWidth, int quality) = 0;
    virtual std::expected<QImage, DesktopError> decode(const QByteArray& bytes) = 0;

    // Fails when the file cannot be opened as an image.
    virtual std::expected<ImageFileProperties, DesktopError> fileProperties(const QString& path) = 0;
    // The file's first image decoded from the full image (never an embedded preview), turned
    // upright by its orientation, its longest side at most `maxLongestSide` (never enlarged).
    virtual std::expected<QImage, DesktopError> thumbnail(const QString& path, int maxLongestSide) = 0;
    // One single-image file; `quality` (0 to 100) applies to lossy formats only.
    virtual std::expected<QByteArray, DesktopError> encode(const QImage& image, ImageFileFormat format,
                                                           int quality) = 0;
};

}  // namespace qm
