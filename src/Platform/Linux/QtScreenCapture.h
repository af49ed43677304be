#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "Platform/ScreenCapture.h"

namespace qm {

class ImageCodec;
class WindowServer;

// Captures through QScreen on the X display. The own window is rendered by the
// application itself when a renderer is given (it needs no screen access and is
// never covered by another window), else grabbed from the screen.
class QtScreenCapture final : public ScreenCapture {
public:
    using WindowRenderer = std::function<QImage(QWindow* window)>;

    // `capturesDirectory` is asked at each capture, so the folder is made only when used.
    QtScreenCapture(std::function<QString()> capturesDirectory, std::shared_ptr<WindowServer> windows,
                    std::shared_ptr<ImageCodec> images, WindowRenderer renderOwnWindow = {});

    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay() override;
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QWindow* window) override;
    QCoro::Task<std::expected<GroundingFrame, ScreenCaptureError>> captureGroundingFrame(
        std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) override;
    // Linux desktops have no common shutter sound; the capture's toast is the feedback.
    void playShutterSound() override {}

private:
    std::function<QString()> m_capturesDirectory;
    std::shared_ptr<WindowServer> m_windows;
    std::shared_ptr<ImageCodec> m_images;
    WindowRenderer m_renderOwnWindow;
};

}  // namespace qm
