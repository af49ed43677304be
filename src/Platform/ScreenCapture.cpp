#include "Platform/ScreenCapture.h"

#include <QBuffer>
#include <QImage>
#include <QUuid>

#include "Foundation/Files/LocalDataProtection.h"

namespace qm {

QString describe(ScreenCaptureError error) {
    switch (error) {
    case ScreenCaptureError::noDisplay: return QStringLiteral("No display found to capture.");
    case ScreenCaptureError::noWindow: return QStringLiteral("No visible Quillmere window was available to capture.");
    case ScreenCaptureError::renderFailed: return QStringLiteral("The capture couldn't be saved.");
    }
    return QStringLiteral("The capture couldn't be saved.");
}

ScreenCapture::~ScreenCapture() = default;

std::expected<QString, ScreenCaptureError> ScreenCapture::savePrivatePng(const QImage& image, const QString& directory,
                                                                         const QString& scope) {
    if (image.isNull() || directory.isEmpty()) return std::unexpected(ScreenCaptureError::renderFailed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::unexpected(ScreenCaptureError::renderFailed);
    const QString path = directory + QLatin1Char('/') + scope + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".png");
    if (!LocalDataProtection::write(bytes, path, LocalDataProtection::trustedRootFor(path)))
        return std::unexpected(ScreenCaptureError::renderFailed);
    return path;
}

}  // namespace qm
