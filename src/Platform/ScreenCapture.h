#pragma once

#include <expected>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QRect>
#include <QString>

class QImage;
class QWindow;

namespace qm {

enum class ScreenCaptureError {
    noDisplay,
    noWindow,
    renderFailed,
    portalMissing,   // a Wayland session without the desktop portal's screenshot service
    declined,        // the desktop's own dialog said no
    refusedEarlier,  // the desktop refused without asking, from a no it keeps for this application
    notAnswered,     // nobody answered the desktop's own dialog in time
    busy,            // another capture waits for the desktop's answer
    untrustedFile,   // the portal's answer named a file it did not make for the request
};
QString describe(ScreenCaptureError error);

// Screen and window captures. Files go to the captures folder as private PNG files
// (0600) named "<scope>-<lower-case uuid>.png"; a grounding frame stays in memory.
// Main thread only.
class ScreenCapture {
public:
    struct GroundingFrame {
        QByteArray jpeg;
        QRect displayFrame;                 // what the image covers, in window-list coordinates
        bool capturedTargetWindow = false;  // the image is the target window alone
    };

    virtual ~ScreenCapture();

    // The main display, as "screen-<uuid>.png"; returns the file's path.
    virtual QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay() = 0;
    // This application's own window alone, as "canvas-<uuid>.png".
    virtual QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QWindow* window) = 0;
    // The target's window that best matches `preferredFrame`, else the display it (or
    // the frame) is on, else the display under the pointer; at most `maxWidth` wide.
    virtual QCoro::Task<std::expected<GroundingFrame, ScreenCaptureError>> captureGroundingFrame(
        std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) = 0;
    virtual void playShutterSound() = 0;

protected:
    // Writes the image as "<scope>-<lower-case uuid>.png" into `directory`, 0600,
    // never through a link; returns the file's path.
    static std::expected<QString, ScreenCaptureError> savePrivatePng(const QImage& image, const QString& directory,
                                                                     const QString& scope);
};

}  // namespace qm
