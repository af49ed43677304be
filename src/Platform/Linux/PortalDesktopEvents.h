#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "Platform/DesktopEvents.h"

namespace qm {

// Keys in a Wayland session through the desktop portal's RemoteDesktop interface, the one
// way such a session lets an application send keys to another. The portal asks the user in
// its own dialog once per run: the first key asked for starts the question and answers
// awaitingUser at once, so no caller waits on a dialog; keys go out once the user allowed
// them, until the desktop ends the session. A key asked for while the question stands is
// asked again after a no, since that no may have come before it. Debian 12's portal (1.16) keeps no grant
// between runs. Pointer input needs a control's place on the screen, which a Wayland
// client does not know: it answers notSupported. Created on the main thread, which hears
// the portal's answers; keys and text from any thread.
class PortalDesktopEvents final : public QObject, public QDBusContext, public DesktopEvents {
    Q_OBJECT

public:
    // The process whose window has the keyboard now, for text aimed at one process.
    using ActiveProcess = std::function<std::optional<qint64>()>;

    PortalDesktopEvents(QDBusConnection connection, ActiveProcess activeProcess, QObject* parent = nullptr);
    ~PortalDesktopEvents() override;

    // Whether the user has allowed the keys in the portal's dialog and the session stands.
    bool granted() const;

    // awaitingUser while the portal asks (the first call asks); waylandSession without the
    // portal's interface.
    std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) override;
    // As postKey; refuses (invalidArgument, nothing sent) what XTEST's text refuses.
    std::expected<qsizetype, DesktopError> postText(const QString& text, qint64 expectedPid = 0) override;
    std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) override;
    std::expected<bool, DesktopError> modifiersHeld() override;
    std::expected<UserInteractionSnapshot, DesktopError> userInteraction() override;

Q_SIGNALS:
    // The user's answer came, or the desktop ended the session.
    void grantChanged();

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results);
    void onSessionClosed();

private:
    enum class Step { none, creating, selecting, starting, granted, unavailable };

    std::expected<void, DesktopError> ready();
    void ask();
    void request(const QString& method, const QList<QVariant>& arguments);
    void stopListening();
    void giveUp(Step next);
    bool sendKeysym(quint32 keysym, bool down);

    QDBusConnection m_connection;
    ActiveProcess m_activeProcess;
    mutable std::mutex m_lock;
    Step m_step = Step::none;  // under the lock
    // A call answered awaitingUser while the question stood: a no may already have been given
    // and not yet heard, so that call is owed a question of its own. Under the lock.
    bool m_askedDuringQuestion = false;
    QString m_session;  // under the lock
    // Main thread: the request being answered.
    QString m_requestPath;
    quint64 m_tokens = 0;
};

}  // namespace qm
