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
    case ScreenCaptureError::portalMissing:
        return QStringLiteral(
            "This Wayland session offers no screenshot service: it needs xdg-desktop-portal and the "
            "desktop's own portal (xdg-desktop-portal-gnome on GNOME).");
    case ScreenCaptureError::declined:
        return QStringLiteral(
            "The desktop did not allow the screenshot: it was declined in the desktop's own dialog, and the "
            "desktop keeps that answer.");
    case ScreenCaptureError::refusedEarlier:
        return QStringLiteral(
            "The desktop refused the screenshot without asking: it keeps an earlier \"Deny\" for Quillmere in its "
            "portal permission store, and GNOME Settings offers no way to change it. Quillmere can clear that "
            "answer so the desktop asks again.");
    case ScreenCaptureError::notAnswered:
        return QStringLiteral("Nobody answered the desktop's question about screenshots in time, so none was taken.");
    case ScreenCaptureError::busy:
        return QStringLiteral("Another screenshot is still waiting for an answer in the desktop's own dialog.");
    case ScreenCaptureError::untrustedFile:
        return QStringLiteral(
            "The desktop's answer named a file it had not made for this screenshot, so it was neither read nor "
            "removed.");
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
