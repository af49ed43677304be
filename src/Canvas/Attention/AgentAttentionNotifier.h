#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Foundation/Runtime/Clock.h"
#include "Platform/DesktopNotifications.h"
#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

class AgentAttentionCenter;
class SettingsStore;
class UserDefaults;

// Carries attention events out of the window as desktop notifications, with a
// "Go to Agent" and a "Dismiss" action, and answers the user's click on one.
//
// Linux has no per-application notification permission: the application counts
// as authorized while a notification server is on the session bus, and as
// unsupported while none is. Main thread only.
class AgentAttentionNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(qm::AgentAttentionNotifier::Authorization authorization READ authorization NOTIFY authorizationChanged)

public:
    enum class Authorization { unsupported, notDetermined, denied, authorized };
    Q_ENUM(Authorization)

    static constexpr char categoryIdentifier[] = "quillmere.agent.attention";
    static constexpr char goActionIdentifier[] = "quillmere.action.go";
    static constexpr char dismissActionIdentifier[] = "quillmere.action.dismiss";
    static constexpr char threadIdentifierPrefix[] = "quillmere.workspace.";
    static constexpr char didRequestAuthorizationKey[] = "com.quillmere.attention.didRequestNotificationAuthorization";

    // What the window shows now; read at the moment an event is posted.
    struct PresentationState {
        bool appIsActive = false;
        bool mainWindowVisible = false;  // exists, shown and not minimized
        bool appIsOccluded = false;
    };

    // Without a notification service the notifier posts nothing and reports unsupported.
    explicit AgentAttentionNotifier(std::shared_ptr<DesktopNotifications> notifications = nullptr,
                                    std::shared_ptr<UserDefaults> defaults = nullptr, Clock& clock = Clock::system(),
                                    QObject* parent = nullptr);
    ~AgentAttentionNotifier() override;

    Authorization authorization() const { return m_authorization; }

    // Called once when launching finishes: from then on the authorization follows the
    // notification server coming and going.
    void attach();
    void refreshAuthorization();
    // The automatic, once-per-installation request.
    void requestAuthorizationIfNeeded();
    void requestAuthorization();
    void requestSoundAuthorization();

    void post(const AgentAttentionEvent& event, SettingsStore& settings);
    // The user's click or action on a notification.
    void handle(const DesktopNotificationResponse& response);
    void clearDelivered(const QList<QString>& ids);

    static QString bannerBody(const AgentAttentionEvent& event);
    // Enough of an event to reach its terminal once the inbox no longer holds it.
    static std::optional<AgentAttentionEvent> synthesizedEvent(const QString& id,
                                                               const QMap<QString, QString>& userInfo,
                                                               const QDateTime& now);

    // Installed once by the container before attach: the center and the window are
    // made after this notifier. Each holds its target weakly.
    struct Queries {
        std::function<AgentAttentionCenter*()> attentionCenter;
        std::function<PresentationState()> presentationState;
        // The card in focus mode, if any.
        std::function<std::optional<QUuid>()> focusedCard;
    };
    void setQueries(Queries queries);

Q_SIGNALS:
    void authorizationChanged();
    // The user chose an event the inbox no longer holds: jump to its terminal.
    void jumpRequested(const qm::AgentAttentionEvent& event);

private:
    bool isAvailable() const;
    void setAuthorization(Authorization authorization);
    bool shouldPresentBanner(const AgentAttentionEvent& event, const SettingsStore& settings) const;
    DesktopNotification notification(const AgentAttentionEvent& event, const SettingsStore& settings) const;

    std::shared_ptr<DesktopNotifications> m_notifications;
    std::shared_ptr<UserDefaults> m_defaults;
    Clock& m_clock;
    Authorization m_authorization = Authorization::notDetermined;
    bool m_attached = false;
    Queries m_queries;
};

}  // namespace qm
