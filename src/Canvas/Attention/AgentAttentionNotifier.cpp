#include "Canvas/Attention/AgentAttentionNotifier.h"

#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionEventPolicy.h"
#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/UserDefaults.h"

QM_LOGGING_CATEGORY(lcAttentionNotifier, "attention.notifications")

namespace qm {

namespace {

const QString kKindKey = QStringLiteral("quillmere.kind");
const QString kAttentionKind = QStringLiteral("agent-attention");
const QString kEventIDKey = QStringLiteral("quillmere.eventID");
const QString kTerminalIDKey = QStringLiteral("quillmere.terminalID");
const QString kTerminalTitleKey = QStringLiteral("quillmere.terminalTitle");
const QString kAgentKey = QStringLiteral("quillmere.agent");
const QString kWorkspaceIDKey = QStringLiteral("quillmere.workspaceID");

// QUuid reads braces and other spellings; a notification's ids are plain UUID text.
std::optional<QUuid> parseUuid(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() || text.size() != 36) return std::nullopt;
    return id;
}

}  // namespace

AgentAttentionNotifier::AgentAttentionNotifier(std::shared_ptr<DesktopNotifications> notifications,
                                               std::shared_ptr<UserDefaults> defaults, Clock& clock, QObject* parent)
    : QObject(parent), m_notifications(std::move(notifications)), m_defaults(std::move(defaults)), m_clock(clock) {
    if (!m_notifications) return;
    connect(m_notifications.get(), &DesktopNotifications::responded, this, &AgentAttentionNotifier::handle);
    connect(m_notifications.get(), &DesktopNotifications::availabilityChanged, this, [this] {
        if (m_attached) refreshAuthorization();
    });
}

AgentAttentionNotifier::~AgentAttentionNotifier() = default;

bool AgentAttentionNotifier::isAvailable() const { return m_notifications && m_notifications->isAvailable(); }

void AgentAttentionNotifier::setAuthorization(Authorization authorization) {
    if (m_authorization == authorization) return;
    m_authorization = authorization;
    Q_EMIT authorizationChanged();
}

void AgentAttentionNotifier::setQueries(Queries queries) { m_queries = std::move(queries); }

void AgentAttentionNotifier::attach() {
    m_attached = true;
    refreshAuthorization();
}

void AgentAttentionNotifier::refreshAuthorization() {
    setAuthorization(isAvailable() ? Authorization::authorized : Authorization::unsupported);
}

void AgentAttentionNotifier::requestAuthorizationIfNeeded() {
    if (!isAvailable()) return;
    if (m_defaults && m_defaults->boolValue(QString::fromLatin1(didRequestAuthorizationKey))) return;
    // No permission prompt exists here, so there is nothing to hold back while in the background.
    requestAuthorization();
}

void AgentAttentionNotifier::requestAuthorization() {
    if (!isAvailable()) return;
    if (m_defaults) m_defaults->set(QString::fromLatin1(didRequestAuthorizationKey), true);
    refreshAuthorization();
}

// The server decides about sounds; posting still honours the sound setting.
void AgentAttentionNotifier::requestSoundAuthorization() { requestAuthorization(); }

bool AgentAttentionNotifier::shouldPresentBanner(const AgentAttentionEvent& event,
                                                 const SettingsStore& settings) const {
    const PresentationState presentation =
        m_queries.presentationState ? m_queries.presentationState() : PresentationState{};
    const std::optional<QUuid> focused = m_queries.focusedCard ? m_queries.focusedCard() : std::nullopt;
    AgentAttentionEventPolicy::BannerContext context;
    context.isAuthorized = m_authorization == Authorization::authorized;
    context.bannersEnabled = settings.agentNotificationBannersEnabled();
    context.notifyOnFinished = settings.notifyOnAgentFinished();
    context.eventKind = event.kind;
    context.appIsActive = presentation.appIsActive;
    context.mainWindowVisible = presentation.mainWindowVisible;
    context.appIsOccluded = presentation.appIsOccluded;
    context.isFocusedCard = focused.has_value() && *focused == event.terminalID;
    return AgentAttentionEventPolicy::shouldPostBanner(context);
}

DesktopNotification AgentAttentionNotifier::notification(const AgentAttentionEvent& event,
                                                         const SettingsStore& settings) const {
    DesktopNotification n;
    n.identifier = event.id;
    n.title = event.title;
    n.subtitle = event.workspaceName;
    n.body = bannerBody(event);
    n.playsSound = settings.agentNotificationSoundsEnabled();
    n.categoryIdentifier = QString::fromLatin1(categoryIdentifier);
    if (event.workspaceID)
        n.threadIdentifier = QString::fromLatin1(threadIdentifierPrefix) + attentionUuidString(*event.workspaceID);
    n.actions = {{QString::fromLatin1(goActionIdentifier), QStringLiteral("Go to Agent")},
                 {QString::fromLatin1(dismissActionIdentifier), QStringLiteral("Dismiss")}};
    n.userInfo = {{kKindKey, kAttentionKind},
                  {kEventIDKey, event.id},
                  {kTerminalIDKey, attentionUuidString(event.terminalID)},
                  {kTerminalTitleKey, event.terminalTitle},
                  {kAgentKey, rawValue(event.agent)}};
    if (event.workspaceID) n.userInfo.insert(kWorkspaceIDKey, attentionUuidString(*event.workspaceID));
    return n;
}

void AgentAttentionNotifier::post(const AgentAttentionEvent& event, SettingsStore& settings) {
    if (!isAvailable()) return;
    if (!shouldPresentBanner(event, settings)) return;
    m_notifications->add(notification(event, settings));
}

void AgentAttentionNotifier::handle(const DesktopNotificationResponse& response) {
    if (response.userInfo.value(kKindKey) != kAttentionKind) return;
    const QString eventID =
        response.userInfo.contains(kEventIDKey) ? response.userInfo.value(kEventIDKey) : response.identifier;
    AgentAttentionCenter* center = m_queries.attentionCenter ? m_queries.attentionCenter() : nullptr;

    if (response.actionIdentifier == QLatin1String(dismissActionIdentifier)) {
        if (center) center->markRead(eventID);
        return;
    }
    // The "Go to Agent" action and a click on the notification itself both jump.
    if (center) {
        for (const AgentAttentionEvent& event : center->events()) {
            if (event.id != eventID) continue;
            center->open(eventID);
            return;
        }
    }
    const std::optional<AgentAttentionEvent> rebuilt = synthesizedEvent(eventID, response.userInfo, m_clock.now());
    if (!rebuilt) {
        qCInfo(lcAttentionNotifier, "event=response_without_terminal");
        return;
    }
    Q_EMIT jumpRequested(*rebuilt);
}

void AgentAttentionNotifier::clearDelivered(const QList<QString>& ids) {
    if (!isAvailable() || ids.isEmpty()) return;
    m_notifications->remove(ids);
}

QString AgentAttentionNotifier::bannerBody(const AgentAttentionEvent& event) {
    switch (event.kind) {
    case AgentAttentionKind::finished: return displayName(event.agent) + QStringLiteral(" finished its run.");
    case AgentAttentionKind::failed: return displayName(event.agent) + QStringLiteral(" stopped before finishing.");
    case AgentAttentionKind::needsYou: return displayName(event.agent) + QStringLiteral(" is waiting on an answer.");
    }
    return displayName(event.agent);
}

std::optional<AgentAttentionEvent> AgentAttentionNotifier::synthesizedEvent(const QString& id,
                                                                            const QMap<QString, QString>& userInfo,
                                                                            const QDateTime& now) {
    const std::optional<QUuid> terminalID = parseUuid(userInfo.value(kTerminalIDKey));
    if (!terminalID) return std::nullopt;
    const std::optional<AgentKind> agent = AgentKinds::fromRawValue(userInfo.value(kAgentKey));
    if (!agent) return std::nullopt;

    AgentAttentionEvent event;
    event.id = id;
    event.kind = AgentAttentionKind::finished;
    event.terminalID = *terminalID;
    event.terminalTitle =
        userInfo.contains(kTerminalTitleKey) ? userInfo.value(kTerminalTitleKey) : displayName(*agent);
    event.agent = *agent;
    event.origin = TerminalTaskOrigin::observed;
    if (userInfo.contains(kWorkspaceIDKey)) event.workspaceID = parseUuid(userInfo.value(kWorkspaceIDKey));
    event.isInActiveWorkspace = false;
    event.title = event.terminalTitle;
    event.createdAt = now;
    event.repeatCount = 1;
    return event;
}

}  // namespace qm
