#pragma once

#include <chrono>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "Platform/Linux/PortalPermissionStore.h"
#include "Platform/ScreenCapture.h"

namespace qm {

class ImageCodec;

// Captures through the desktop portal's Screenshot interface, the only way a Wayland
// session lets an application see the screen. Each capture asks without the portal's
// interactive picker; whatever the desktop asks the user first (GNOME: "Allow Applications
// to Take Screenshots?") shows as the desktop shows it, and the capture waits for the
// answer. A refusal the desktop gives without asking, from a "no" it keeps in its permission
// store for this application, is told as such, and that answer is cleared only on the
// user's own request (`forgetKeptRefusal`). The picture the portal wrote for us is read and removed off the main
// thread, and only when the portal plainly made it for this request (`PortalScreenshotFilePolicy`). The own window is
// rendered by the application itself.
class PortalScreenCapture final : public QObject, public ScreenCapture {
    Q_OBJECT

public:
    using WindowRenderer = std::function<QImage(QWindow* window)>;
    // The folders the portal writes its pictures into.
    using PortalFolders = std::function<QStringList()>;

    // How long the user has to answer the desktop's own question.
    static constexpr std::chrono::minutes answerLimit{2};
    // How long the portal's picture may take to read and decode (a file on a hung mount).
    static constexpr std::chrono::seconds fileLimit{30};

    PortalScreenCapture(QDBusConnection connection, std::function<QString()> capturesDirectory,
                        std::shared_ptr<ImageCodec> images, WindowRenderer renderOwnWindow = {},
                        PortalFolders portalFolders = {}, QObject* parent = nullptr);

    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay() override;
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QWindow* window) override;
    // The whole screen: the portal gives no single window.
    QCoro::Task<std::expected<GroundingFrame, ScreenCaptureError>> captureGroundingFrame(
        std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) override;
    void playShutterSound() override {}

    // Takes this application's kept answer out of the desktop's permission store, so the
    // next capture asks again; only ever on the user's own request.
    QCoro::Task<std::expected<void, PortalPermissionStoreError>> forgetKeptRefusal();
    // Whether the permission store keeps a "no" for any of this application's ids; false
    // when the store cannot be read.
    QCoro::Task<bool> refusalKept();

Q_SIGNALS:
    void answered();
    // A capture was refused from the "no" the desktop keeps for this application.
    void refusedEarlier();

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);

private:
    QCoro::Task<std::expected<QImage, ScreenCaptureError>> screenshot();
    QCoro::Task<std::expected<QImage, ScreenCaptureError>> takeFile(QString path, timespec notBefore);

    struct Answer {
        uint code = 0;
        QVariantMap results;
    };

    QDBusConnection m_connection;
    std::function<QString()> m_capturesDirectory;
    std::shared_ptr<ImageCodec> m_images;
    WindowRenderer m_renderOwnWindow;
    PortalFolders m_portalFolders;
    PortalPermissionStore m_store;
    QString m_requestPath;  // the request being answered, empty between captures
    std::optional<Answer> m_answer;
    quint64 m_requests = 0;
};

}  // namespace qm
