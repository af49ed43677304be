#include "Platform/Linux/QtScreenCapture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "Platform/ImageCodec.h"
#include "Platform/Linux/QtDisplayAvailability.h"
#include "Platform/WindowServer.h"

namespace qm {
namespace {

QScreen* screenAt(QPoint point) {
    if (QScreen* screen = QGuiApplication::screenAt(point)) return screen;
    return QGuiApplication::primaryScreen();
}

qint64 overlapArea(const QRect& a, const QRect& b) {
    const QRect overlap = a.intersected(b);
    return overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
}

constexpr int kGroundingJpegQuality = 80;

}  // namespace

QtScreenCapture::QtScreenCapture(std::function<QString()> capturesDirectory, std::shared_ptr<WindowServer> windows,
                                 std::shared_ptr<ImageCodec> images, WindowRenderer renderOwnWindow)
    : m_capturesDirectory(std::move(capturesDirectory)),
      m_windows(std::move(windows)),
      m_images(std::move(images)),
      m_renderOwnWindow(std::move(renderOwnWindow)) {}

QCoro::Task<std::expected<QString, ScreenCaptureError>> QtScreenCapture::captureMainDisplay() {
    if (!hasRealQtDisplay()) co_return std::unexpected(ScreenCaptureError::noDisplay);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) co_return std::unexpected(ScreenCaptureError::noDisplay);
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) co_return std::unexpected(ScreenCaptureError::noDisplay);
    co_return savePrivatePng(shot.toImage(), m_capturesDirectory(), QStringLiteral("screen"));
}

QCoro::Task<std::expected<QString, ScreenCaptureError>> QtScreenCapture::captureOwnWindow(QWindow* window) {
    if (!window || !window->isVisible()) co_return std::unexpected(ScreenCaptureError::noWindow);
    QImage image;
    if (m_renderOwnWindow) {
        image = m_renderOwnWindow(window);
    } else if (hasRealQtDisplay() && window->screen()) {
        image = window->screen()->grabWindow(window->winId()).toImage();
    }
    co_return savePrivatePng(image, m_capturesDirectory(), QStringLiteral("canvas"));
}

QCoro::Task<std::expected<ScreenCapture::GroundingFrame, ScreenCaptureError>> QtScreenCapture::captureGroundingFrame(
    std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) {
    if (!hasRealQtDisplay()) co_return std::unexpected(ScreenCaptureError::noDisplay);
    GroundingFrame frame;
    QImage image;
    std::optional<DesktopWindow> target;
    if (targetPid && m_windows) {
        if (const auto windows = m_windows->windows()) {
            qint64 bestOverlap = -1;
            for (const DesktopWindow& window : *windows) {
                if (window.ownerPid != *targetPid || !window.onScreen || window.frame.isEmpty()) continue;
                // Without a preferred frame the frontmost window wins (the list runs front to back).
                const qint64 overlap = preferredFrame ? overlapArea(window.frame, *preferredFrame) : 0;
                if (overlap > bestOverlap) {
                    bestOverlap = overlap;
                    target = window;
                }
            }
        }
    }
    if (target) {
        QScreen* screen = screenAt(target->frame.center());
        if (screen) image = screen->grabWindow(WId(target->id)).toImage();
        if (!image.isNull()) {
            frame.displayFrame = target->frame;
            frame.capturedTargetWindow = true;
        }
    }
    if (image.isNull()) {
        QPoint anchor;
        if (target)
            anchor = target->frame.center();
        else if (preferredFrame)
            anchor = preferredFrame->center();
        else
            anchor = QCursor::pos();
        QScreen* screen = screenAt(anchor);
        if (!screen) co_return std::unexpected(ScreenCaptureError::noDisplay);
        image = screen->grabWindow(0).toImage();
        frame.displayFrame = screen->geometry();
    }
    if (image.isNull()) co_return std::unexpected(ScreenCaptureError::noDisplay);
    auto jpeg = m_images->encodeJpeg(image, maxWidth, kGroundingJpegQuality);
    if (!jpeg) co_return std::unexpected(ScreenCaptureError::renderFailed);
    frame.jpeg = std::move(*jpeg);
    co_return frame;
}

}  // namespace qm
