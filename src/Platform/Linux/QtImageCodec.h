#pragma once

#include "Platform/ImageCodec.h"

namespace qm {

// Qt's image plug-ins (PNG, JPEG, GIF, BMP, WebP, TIFF and the rest installed), and
// libheif for HEIF files, which Qt does not read on Linux.
class QtImageCodec final : public ImageCodec {
public:
    std::expected<QByteArray, DesktopError> encodePng(const QImage& image) override;
    std::expected<QByteArray, DesktopError> encodeJpeg(const QImage& image, int maxWidth, int quality) override;
    std::expected<QImage, DesktopError> decode(const QByteArray& bytes) override;

    std::expected<ImageFileProperties, DesktopError> fileProperties(const QString& path) override;
    std::expected<QImage, DesktopError> thumbnail(const QString& path, int maxLongestSide) override;
    std::expected<QByteArray, DesktopError> encode(const QImage& image, ImageFileFormat format, int quality) override;
};

}  // namespace qm
