#include "Orchestrator/Desktop/ScreenCapture.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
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

namespace {

std::expected<QString, ScreenCaptureError> savePrivatePng(const QImage& image, const QString& directory,
                                                          const QString& prefix) {
    if (image.isNull()) return std::unexpected(ScreenCaptureError::renderFailed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::unexpected(ScreenCaptureError::renderFailed);
    const QString path = directory + QLatin1Char('/') + prefix + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".png");
    if (!LocalDataProtection::write(bytes, path, LocalDataProtection::trustedRootFor(path)))
        return std::unexpected(ScreenCaptureError::renderFailed);
    return path;
}

}  // namespace

namespace ScreenCapture {

QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay(QString capturesDirectory) {
    // The offscreen and minimal platforms have a screen object but nothing on it.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        QGuiApplication::platformName() == QLatin1String("offscreen") ||
        QGuiApplication::platformName() == QLatin1String("minimal")) {
        co_return std::unexpected(ScreenCaptureError::noDisplay);
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) co_return std::unexpected(ScreenCaptureError::noDisplay);
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) co_return std::unexpected(ScreenCaptureError::noDisplay);
    co_return savePrivatePng(shot.toImage(), capturesDirectory, QStringLiteral("screen"));
}

QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QQuickWindow* window,
                                                                         QString capturesDirectory) {
    if (!window || !window->isVisible()) co_return std::unexpected(ScreenCaptureError::noWindow);
    co_return savePrivatePng(window->grabWindow(), capturesDirectory, QStringLiteral("canvas"));
}

}  // namespace ScreenCapture
}  // namespace qm
