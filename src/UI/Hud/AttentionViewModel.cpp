#include "UI/Hud/AttentionViewModel.h"

#include <chrono>

#include "Agents/Kinds/AgentProfile.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Text/DisplayText.h"
#include "UI/Hud/AttentionInboxListModel.h"
#include "UI/Hud/AttentionInboxPolicy.h"

namespace qm {

namespace {

// Relative times count seconds at first, so the inbox redraws them each second.
constexpr auto kInboxTimeBeat = std::chrono::seconds(1);

// The event as the card shows it: what came from outside on one line each.
AgentAttentionEvent shownOnOneLine(AgentAttentionEvent event) {
    event.terminalTitle = DisplayText::singleLine(event.terminalTitle);
    event.title = DisplayText::singleLine(event.title);
    event.detail = DisplayText::singleLine(event.detail);
    if (event.workspaceName) event.workspaceName = DisplayText::singleLine(*event.workspaceName);
    return event;
}

}  // namespace

AttentionViewModel::AttentionViewModel(AgentAttentionCenter& center, AgentAttentionNotifier* notifier,
                                       WorkspaceStore* workspaces, Clock& clock,
                                       std::function<void()> openNotificationSettings, QObject* parent)
    : QObject(parent),
      m_center(&center),
      m_notifier(notifier),
      m_workspaces(workspaces),
      m_clock(clock),
      m_openNotificationSettings(std::move(openNotificationSettings)),
      m_inbox(new AttentionInboxListModel(this)),
      m_beat(clock) {
    connect(&center, &AgentAttentionCenter::eventsChanged, this, &AttentionViewModel::syncEvents);
    connect(&center, &AgentAttentionCenter::isInboxPresentedChanged, this, [this] {
        // Opened, the times are brought up to date before the first beat.
        syncInbox();
        syncBeat();
        Q_EMIT isInboxPresentedChanged();
    });
    if (workspaces)
        connect(workspaces, &WorkspaceStore::activeWorkspaceIDChanged, this, &AttentionViewModel::syncInbox);
    if (notifier)
        connect(notifier, &AgentAttentionNotifier::authorizationChanged, this,
                &AttentionViewModel::notificationPromptChanged);
    syncEvents();
    syncBeat();
}

AttentionViewModel::~AttentionViewModel() = default;

void AttentionViewModel::syncEvents() {
    const QList<AgentAttentionEvent> rail = m_center ? m_center->railEvents() : QList<AgentAttentionEvent>();
    const bool hasCard = !rail.isEmpty();
    bool changed = hasCard != m_hasCard;
    m_hasCard = hasCard;
    if (hasCard) {
        AgentAttentionEvent card = shownOnOneLine(rail.first());
        if (card != m_card) {
            m_card = std::move(card);
            changed = true;
        }
    }
    if (changed) Q_EMIT cardChanged();
    Q_EMIT bellChanged();
    syncInbox();
}

void AttentionViewModel::syncInbox() {
    if (!m_center) return;
    const std::optional<QUuid> active = m_workspaces ? m_workspaces->activeWorkspaceID() : std::nullopt;
    m_inbox->update(AttentionInboxPolicy::groups(m_center->events(), active), m_clock.now());
}

void AttentionViewModel::syncBeat() {
    if (!isInboxPresented()) {
        m_beat.cancel();
        return;
    }
    if (m_beat.isActive()) return;
    m_beat.start(kInboxTimeBeat, [this] {
        m_inbox->refreshTimes(m_clock.now());
        syncBeat();
    });
}

QString AttentionViewModel::cardEventId() const { return m_card ? m_card->id : QString(); }
QString AttentionViewModel::cardTitle() const { return m_card ? m_card->title : QString(); }
QString AttentionViewModel::cardDetail() const { return m_card ? m_card->detail : QString(); }

QString AttentionViewModel::cardWorkspaceLine() const {
    return m_card ? AttentionInboxPolicy::workspaceLine(*m_card) : QString();
}

bool AttentionViewModel::cardInOtherWorkspace() const {
    return m_card && m_card->workspaceName && !m_card->isInActiveWorkspace;
}

QString AttentionViewModel::cardRepeatBadge() const {
    return m_card ? AttentionInboxPolicy::repeatBadge(m_card->repeatCount) : QString();
}

QString AttentionViewModel::cardKind() const { return m_card ? rawValue(m_card->kind) : QString(); }

QString AttentionViewModel::cardKindSymbol() const {
    return m_card ? AttentionInboxPolicy::kindSymbol(m_card->kind) : QString();
}

QString AttentionViewModel::cardAgentSymbol() const {
    return m_card ? QString::fromLatin1(agentProfile(m_card->agent).cardSymbol) : QString();
}

QColor AttentionViewModel::cardAgentTint() const {
    if (!m_card) return {};
    const AgentTint t = tint(m_card->agent);
    return QColor::fromRgbF(float(t.red), float(t.green), float(t.blue), float(t.opacity));
}

QString AttentionViewModel::cardHelp() const { return m_card ? AttentionInboxPolicy::cardHelp(*m_card) : QString(); }

QString AttentionViewModel::cardAccessibleDescription() const {
    return m_card ? m_card->accessibilityDescription() : QString();
}

bool AttentionViewModel::hasEvents() const { return m_center && !m_center->events().isEmpty(); }
int AttentionViewModel::unreadCount() const { return m_center ? m_center->unreadCount() : 0; }

QString AttentionViewModel::bellSymbol() const {
    return hasEvents() ? QStringLiteral("bell.fill") : QStringLiteral("bell");
}

QString AttentionViewModel::bellColorKey() const {
    if (const auto kind = m_center ? m_center->mostSevereUnreadKind() : std::nullopt) return rawValue(*kind);
    return hasEvents() ? QStringLiteral("read") : QStringLiteral("empty");
}

QString AttentionViewModel::bellBadge() const {
    const int unread = unreadCount();
    return unread > 0 ? QString::number(unread) : QString();
}

QString AttentionViewModel::bellHelp() const { return AttentionInboxPolicy::bellHelp(unreadCount()); }
QString AttentionViewModel::bellAccessibleValue() const { return AttentionInboxPolicy::bellValue(unreadCount()); }

bool AttentionViewModel::isInboxPresented() const { return m_center && m_center->isInboxPresented(); }

void AttentionViewModel::setInboxPresented(bool presented) {
    if (m_center) m_center->setInboxPresented(presented);
}

QString AttentionViewModel::notificationPrompt() const {
    if (!m_notifier) return QStringLiteral("none");
    switch (m_notifier->authorization()) {
    case AgentAttentionNotifier::Authorization::notDetermined: return QStringLiteral("request");
    case AgentAttentionNotifier::Authorization::denied: return QStringLiteral("openSettings");
    case AgentAttentionNotifier::Authorization::unsupported:
    case AgentAttentionNotifier::Authorization::authorized: return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

void AttentionViewModel::toggleInbox() { setInboxPresented(!isInboxPresented()); }

void AttentionViewModel::open(const QString& id) {
    if (m_center) m_center->open(id);
}

void AttentionViewModel::dismissCard(const QString& id) {
    if (m_center) m_center->dismissCard(id);
}

void AttentionViewModel::dismiss(const QString& id) {
    if (m_center) m_center->dismiss(id);
}

void AttentionViewModel::dismissAll() {
    if (m_center) m_center->dismissAll();
}

void AttentionViewModel::requestAuthorization() {
    if (m_notifier) m_notifier->requestAuthorization();
}

void AttentionViewModel::openNotificationSettings() {
    if (m_openNotificationSettings) m_openNotificationSettings();
}

}  // namespace qm
