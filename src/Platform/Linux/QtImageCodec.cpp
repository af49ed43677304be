#include "Platform/Linux/QtImageCodec.h"

#include <algorithm>
#include <optional>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixelFormat>

#include "Platform/Linux/HeifImageFile.h"

namespace qm {
namespace {

std::expected<QByteArray, DesktopError> writeImage(const QImage& image, const char* format, int quality) {
    if (image.isNull()) return std::unexpected(DesktopError::imageFailed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return std::unexpected(DesktopError::imageFailed);
    return bytes;
}

std::optional<bool> formatHasAlpha(QImage::Format format) {
    if (format == QImage::Format_Invalid) return std::nullopt;
    return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha;
}

// The size whose longest side is `maxLongestSide`, in the proportions of `size`.
QSize fittedSize(QSize size, int maxLongestSide) {
    const QSize fitted = size.scaled(maxLongestSide, maxLongestSide, Qt::KeepAspectRatio);
    return fitted.expandedTo(QSize(1, 1));
}

bool exceeds(QSize size, int maxLongestSide) { return std::max(size.width(), size.height()) > maxLongestSide; }

}  // namespace

std::expected<QByteArray, DesktopError> QtImageCodec::encodePng(const QImage& image) {
    return writeImage(image, "PNG", -1);
}

std::expected<QByteArray, DesktopError> QtImageCodec::encodeJpeg(const QImage& image, int maxWidth, int quality) {
    QImage scaled =
        maxWidth > 0 && image.width() > maxWidth ? image.scaledToWidth(maxWidth, Qt::SmoothTransformation) : image;
    // JPEG has no alpha; a transparent capture would come out black where it is clear.
    if (scaled.hasAlphaChannel()) scaled = scaled.convertToFormat(QImage::Format_RGB32);
    return writeImage(scaled, "JPEG", quality);
}

std::expected<QImage, DesktopError> QtImageCodec::decode(const QByteArray& bytes) {
    QImage image;
    if (!image.loadFromData(bytes)) return std::unexpected(DesktopError::imageFailed);
    return image;
}

std::expected<ImageFileProperties, DesktopError> QtImageCodec::fileProperties(const QString& path) {
    if (HeifImageFile::isHeif(path)) return HeifImageFile::properties(path);
    QImageReader reader(path);
    if (!reader.canRead()) return std::unexpected(DesktopError::imageFailed);
    ImageFileProperties properties{reader.size(), formatHasAlpha(reader.imageFormat())};
    if (!properties.pixelSize.isValid()) {
        // A format whose header gives no size must be decoded to tell it.
        const QImage image = reader.read();
        if (image.isNull()) return std::unexpected(DesktopError::imageFailed);
        properties = {image.size(), image.hasAlphaChannel()};
    }
    return properties;
}

std::expected<QImage, DesktopError> QtImageCodec::thumbnail(const QString& path, int maxLongestSide) {
    if (maxLongestSide <= 0) return std::unexpected(DesktopError::imageFailed);
    QImage image;
    if (HeifImageFile::isHeif(path)) {
        auto decoded = HeifImageFile::decode(path, maxLongestSide);
        if (!decoded) return std::unexpected(decoded.error());
        image = std::move(*decoded);
    } else {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        // The stored size: the orientation turns the image after scaling, and keeps its longest side.
        const QSize stored = reader.size();
        // Formats that can (JPEG) decode at the smaller size; the others are scaled after decoding.
        if (stored.isValid() && exceeds(stored, maxLongestSide))
            reader.setScaledSize(fittedSize(stored, maxLongestSide));
        image = reader.read();
    }
    if (image.isNull()) return std::unexpected(DesktopError::imageFailed);
    if (exceeds(image.size(), maxLongestSide))
        image = image.scaled(fittedSize(image.size(), maxLongestSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A scaling that could not allocate gives a null image: that is no thumbnail.
    if (image.isNull()) return std::unexpected(DesktopError::imageFailed);
    return image;
}

std::expected<QByteArray, DesktopError> QtImageCodec::encode(const QImage& image, ImageFileFormat format, int quality) {
    switch (format) {
    // Qt reads a PNG "quality" as the inverse of its compression level; PNG is lossless, so the default.
    case ImageFileFormat::png: return writeImage(image, "PNG", -1);
    case ImageFileFormat::jpeg:
        return writeImage(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image, "JPEG",
                          std::clamp(quality, 0, 100));
    }
    return std::unexpected(DesktopError::imageFailed);
}

}  // namespace qm
