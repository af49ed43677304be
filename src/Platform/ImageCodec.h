#pragma once

#include <expected>

#include <QByteArray>

#include "Platform/DesktopError.h"

class QImage;

namespace qm {

// Encodes captures and decodes images. Pure; any thread.
class ImageCodec {
public:
    virtual ~ImageCodec();

    virtual std::expected<QByteArray, DesktopError> encodePng(const QImage& image) = 0;
    // Scaled down (never up) to at most `maxWidth` pixels wide first.
    virtual std::expected<QByteArray, DesktopError> encodeJpeg(const QImage& image, int maxWidth, int quality) = 0;
    virtual std::expected<QImage, DesktopError> decode(const QByteArray& bytes) = 0;
};

}  // namespace qm
