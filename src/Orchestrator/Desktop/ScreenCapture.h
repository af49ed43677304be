#pragma once

#include <expected>

#include <QCoro/QCoroTask>
#include <QString>

class QQuickWindow;

namespace qm {

enum class ScreenCaptureError { noDisplay, noWindow, renderFailed };
QString describe(ScreenCaptureError error);

// Screen and window captures saved as private PNG files in the captures folder.
// Main thread only.
namespace ScreenCapture {

// The primary screen of the running display, as "screen-<uuid>.png".
QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay(QString capturesDirectory);

// This application's own window rendered by itself, as "canvas-<uuid>.png".
QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QQuickWindow* window,
                                                                         QString capturesDirectory);

// Linux desktops have no common shutter sound; the capture's toast is the feedback.
inline void playShutterSound() {}

}  // namespace ScreenCapture
}  // namespace qm
