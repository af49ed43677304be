#include "Platform/Linux/QtImageCodec.h"

#include <QBuffer>
#include <QImage>

namespace qm {
namespace {

std::expected<QByteArray, DesktopError> encode(const QImage& image, const char* format, int quality) {
    if (image.isNull()) return std::unexpected(DesktopError::imageFailed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return std::unexpected(DesktopError::imageFailed);
    return bytes;
}

}  // namespace

std::expected<QByteArray, DesktopError> QtImageCodec::encodePng(const QImage& image) {
    return encode(image, "PNG", -1);
}

std::expected<QByteArray, DesktopError> QtImageCodec::encodeJpeg(const QImage& image, int maxWidth, int quality) {
    QImage scaled =
        maxWidth > 0 && image.width() > maxWidth ? image.scaledToWidth(maxWidth, Qt::SmoothTransformation) : image;
    // JPEG has no alpha; a transparent capture would come out black where it is clear.
    if (scaled.hasAlphaChannel()) scaled = scaled.convertToFormat(QImage::Format_RGB32);
    return encode(scaled, "JPEG", quality);
}

std::expected<QImage, DesktopError> QtImageCodec::decode(const QByteArray& bytes) {
    QImage image;
    if (!image.loadFromData(bytes)) return std::unexpected(DesktopError::imageFailed);
    return image;
}

}  // namespace qm
