#pragma once

#include "Platform/ImageCodec.h"

namespace qm {

// PNG and JPEG through Qt's image plug-ins.
class QtImageCodec final : public ImageCodec {
public:
    std::expected<QByteArray, DesktopError> encodePng(const QImage& image) override;
    std::expected<QByteArray, DesktopError> encodeJpeg(const QImage& image, int maxWidth, int quality) override;
    std::expected<QImage, DesktopError> decode(const QByteArray& bytes) override;
};

}  // namespace qm
