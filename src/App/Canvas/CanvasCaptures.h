#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace qm {

class AppState;
class ErrorCenter;
class PermissionsManager;
class ScreenCapture;
class SettingsStore;
class SystemPermissions;
enum class ScreenCaptureError;

// Pictures that become canvas cards: a capture of the screen or of the canvas
// window, and screenshots the user takes elsewhere when importing them is on.
// Each says with a toast whether it reached the canvas; a portal's kept "Deny" is offered
// its way back (`ScreenshotConsent`). Main thread only.
class CanvasCaptures final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        PermissionsManager* permissions = nullptr;
        std::shared_ptr<SystemPermissions> systemPermissions;
        std::shared_ptr<ScreenCapture> capture;
        ErrorCenter* errors = nullptr;
        SettingsStore* settings = nullptr;
        AppState* state = nullptr;
        // Puts an image file on the canvas as a card titled `title`; false when no card was added.
        std::function<bool(const QString& filePath, const QString& title)> addToCanvas;
    };

    explicit CanvasCaptures(Collaborators collaborators, QObject* parent = nullptr);

    // The message of the toast that tells a capture reached the canvas.
    static QString capturedImageHint();

    // Captures the main display; without screen access, asks for it instead.
    void captureScreenshotToCanvas();
    // Captures this application's own window; nothing without one.
    void captureCanvasSnapshot();
    // A screenshot file that appeared on disk, added when importing is on and the canvas shows.
    void importScreenshot(const QString& filePath);

private:
    static QCoro::Task<void> add(QPointer<CanvasCaptures> self,
                                 QCoro::Task<std::expected<QString, ScreenCaptureError>> capture, QString title);

    Collaborators m_collaborators;
};

}  // namespace qm
