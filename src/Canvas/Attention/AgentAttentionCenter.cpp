#include "Canvas/Attention/AgentAttentionCenter.h"

#include <algorithm>

#include <QPointer>

#include "Canvas/Attention/AgentAttentionArchive.h"
#include "Canvas/Attention/AgentAttentionEventPolicy.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

QM_LOGGING_CATEGORY(lcAttention, "attention")

namespace qm {

using Transition = TerminalTaskRegistry::TaskTransition;
using TaskState = TerminalTaskRegistry::TaskState;
using TaskOrigin = TerminalTaskRegistry::TaskOrigin;

AgentAttentionCenter::AgentAttentionCenter(TerminalManager& terminals, WorkspaceStore& workspaces,
                                           SettingsStore& settings, Clock& clock,
                                           std::unique_ptr<AgentAttentionArchive> archive, QObject* parent)
    : QObject(parent),
      m_terminals(terminals),
      m_workspaces(workspaces),
      m_settings(settings),
      m_clock(clock),
      m_archive(std::move(archive)) {
    if (!m_archive) return;
    m_events = m_archive->load();
    while (m_events.size() > maximumEvents) m_events.removeLast();
    // Whether an event's workspace is the one on screen is of this run.
    const std::optional<QUuid> active = m_workspaces.activeWorkspaceID();
    for (AgentAttentionEvent& event : m_events)
        event.isInActiveWorkspace = event.workspaceID && event.workspaceID == active;
    connect(this, &AgentAttentionCenter::eventsChanged, this, [this] { m_archive->save(m_events); });
}

AgentAttentionCenter::~AgentAttentionCenter() { cancelAllCardTimers(); }

QList<AgentAttentionEvent> AgentAttentionCenter::railEvents() const {
    QList<AgentAttentionEvent> shown;
    for (const AgentAttentionEvent& event : m_events) {
        if (!event.isCardDismissed) shown.append(event);
    }
    return shown;
}

int AgentAttentionCenter::unreadCount() const {
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(), [](const auto& e) { return !e.isRead; }));
}

std::optional<AgentAttentionKind> AgentAttentionCenter::mostSevereUnreadKind() const {
    bool anyFinished = false;
    bool anyNeedsYou = false;
    for (const AgentAttentionEvent& event : m_events) {
        if (event.isRead) continue;
        if (event.kind == AgentAttentionKind::failed) return AgentAttentionKind::failed;
        anyNeedsYou = anyNeedsYou || event.kind == AgentAttentionKind::needsYou;
        anyFinished = anyFinished || event.kind == AgentAttentionKind::finished;
    }
    if (anyNeedsYou) return AgentAttentionKind::needsYou;
    if (anyFinished) return AgentAttentionKind::finished;
    return std::nullopt;
}

void AgentAttentionCenter::setInboxPresented(bool presented) {
    if (m_isInboxPresented == presented) return;
    m_isInboxPresented = presented;
    Q_EMIT isInboxPresentedChanged();
}

void AgentAttentionCenter::observe(TerminalTaskRegistry& registry) {
    QPointer<AgentAttentionCenter> self(this);
    registry.addTransitionObserver([self](const Transition& transition) {
        if (self) self->handle(transition);
    });
}

// --- Transitions ------------------------------------------------------------------

void AgentAttentionCenter::handle(const Transition& transition) {
    const TerminalTask& task = transition.task;
    switch (transition.kind) {
    case Transition::Kind::started:
        if (!m_didAnnounceFirstRun) {
            m_didAnnounceFirstRun = true;
            Q_EMIT firstTrackedRunStarted();
        }
        break;
    case Transition::Kind::needsUser: record(AgentAttentionKind::needsYou, task); break;
    case Transition::Kind::attentionCleared:
        m_leftAttentionAt.insert(task.terminalID, m_clock.uptime());
        if (const TerminalSession* session = m_terminals.session(task.terminalID))
            adoptEarlierQuestions(*session, task.terminalTitle);
        resolveLiveAttention(task.terminalID);
        break;
    case Transition::Kind::finished:
        if (task.state != TaskState::completed && task.state != TaskState::failed) break;
        if (!isFinishedRunWorthTelling(task)) break;
        record(task.state == TaskState::failed ? AgentAttentionKind::failed : AgentAttentionKind::finished, task);
        break;
    }
}

QList<QString> AgentAttentionCenter::adoptEarlierQuestions(const TerminalSession& session, const QString& title) {
    const std::optional<QUuid> workspace = m_terminals.workspaceID(session.id);
    const auto looksAlike = [&](const TerminalSession& other) {
        return other.agent == session.agent && other.title() == title && m_terminals.workspaceID(other.id) == workspace;
    };
    // Never a guess between look-alike cards.
    const auto alike = std::count_if(m_terminals.sessions().cbegin(), m_terminals.sessions().cend(),
                                     [&](const TerminalSession* other) { return other && looksAlike(*other); });
    if (alike != 1 || !looksAlike(session)) return {};
    QList<QString> adopted;
    for (AgentAttentionEvent& event : m_events) {
        if (event.kind != AgentAttentionKind::needsYou || event.isRead || m_terminals.session(event.terminalID))
            continue;
        if (event.agent != session.agent || event.terminalTitle != title || event.workspaceID != workspace) continue;
        event.terminalID = session.id;
        adopted.append(event.id);
    }
    if (!adopted.isEmpty()) Q_EMIT eventsChanged();
    return adopted;
}

bool AgentAttentionCenter::isFinishedRunWorthTelling(const TerminalTask& task) const {
    // What the user asked for is always worth telling; a run the agent started
    // on its own only when it was a real run in a coding agent.
    if (task.origin != TaskOrigin::observed) return true;
    if (const TerminalSession* session = m_terminals.session(task.terminalID);
        session && session->agent == AgentKind::shell)
        return false;
    const QDateTime finishedAt = task.finishedAt.value_or(m_clock.now());
    const double seconds = static_cast<double>(task.deliveredAt.msecsTo(finishedAt)) / 1000.0;
    return seconds >= minimumObservedRunSeconds;
}

void AgentAttentionCenter::resolveLiveAttention(const QUuid& terminalID) {
    QList<QString> ids;
    for (const AgentAttentionEvent& event : std::as_const(m_events)) {
        if (event.terminalID == terminalID && event.kind == AgentAttentionKind::needsYou && !event.isRead)
            ids.append(event.id);
    }
    if (ids.isEmpty()) return;
    withdraw(ids);
    for (const QString& id : ids) {
        if (AgentAttentionEvent* event = find(id)) {
            event->isRead = true;
            event->isCardDismissed = true;
        }
    }
    Q_EMIT eventsChanged();
}

void AgentAttentionCenter::record(AgentAttentionKind kind, const TerminalTask& task) {
    const TerminalSession* session = m_terminals.session(task.terminalID);
    if (!session || session->agent == AgentKind::shell) return;
    // A card shown as a chat parks its terminal, which then never reaches a prompt: the
    // chat's own session events are what vouch for its agent.
    if (task.runtime != TerminalTaskRuntime::chat && !session->hasReachedReadyPrompt()) return;

    const bool needsYou = kind == AgentAttentionKind::needsYou;
    if (needsYou) {
        // A restored card asking again what it asked before the restart: that event shows again.
        const QList<QString> adopted = adoptEarlierQuestions(*session, task.terminalTitle);
        for (const QString& id : adopted) {
            const AgentAttentionEvent* earlier = find(id);
            if (!earlier || earlier->attentionMessage != std::optional(task.transitionReason)) continue;
            m_lastEventAt.insert(task.terminalID, m_clock.uptime());
            refresh(id);
            return;
        }
    }
    const auto live = std::find_if(m_events.cbegin(), m_events.cend(), [&](const AgentAttentionEvent& event) {
        return event.terminalID == task.terminalID && event.kind == AgentAttentionKind::needsYou &&
               !event.isCardDismissed;
    });

    AgentAttentionEventPolicy::CoalesceInput input;
    input.kind = kind;
    input.terminalID = attentionUuidString(task.terminalID);
    if (needsYou)
        input.attentionMessage = task.transitionReason;
    else
        input.taskID = attentionUuidString(task.id);
    input.currentAttentionEpoch = m_attentionEpochs.value(task.terminalID, 0);
    if (m_leftAttentionAt.contains(task.terminalID))
        input.secondsSinceTerminalLeftAttention = secondsSince(m_leftAttentionAt.value(task.terminalID));
    if (m_lastEventAt.contains(task.terminalID))
        input.secondsSinceLastEventForTerminal = secondsSince(m_lastEventAt.value(task.terminalID));
    if (live != m_events.cend()) {
        input.liveAttentionEventID = live->id;
        input.liveAttentionMessage = live->attentionMessage;
    }

    using Decision = AgentAttentionEventPolicy::CoalesceDecision;
    const Decision decision = AgentAttentionEventPolicy::coalesce(input);
    switch (decision.kind) {
    case Decision::Kind::emit: insert(decision.id, kind, task, *session); break;
    case Decision::Kind::refreshExisting: refresh(decision.id); break;
    case Decision::Kind::withdrawThenEmit:
        withdraw({decision.withdrawID});
        insert(decision.id, kind, task, *session);
        break;
    case Decision::Kind::suppress:
        qCDebug(lcAttention, "event=suppressed kind=%s reason=%s", qUtf8Printable(rawValue(kind)),
                qUtf8Printable(decision.reason));
        break;
    }
}

void AgentAttentionCenter::insert(const QString& id, AgentAttentionKind kind, const TerminalTask& task,
                                  const TerminalSession& session) {
    const bool needsYou = kind == AgentAttentionKind::needsYou;
    if (needsYou) {
        m_attentionEpochs[task.terminalID] += 1;
        m_leftAttentionAt.remove(task.terminalID);
    }

    AgentAttentionEvent event;
    event.id = id;
    event.kind = kind;
    event.taskID = task.id;
    event.terminalID = task.terminalID;
    event.terminalTitle = task.terminalTitle;
    event.agent = session.agent;
    event.origin = task.origin;
    event.workspaceID = m_terminals.workspaceID(session.id);
    if (event.workspaceID) {
        if (const auto workspace = m_workspaces.workspace(*event.workspaceID)) event.workspaceName = workspace->name;
        event.isInActiveWorkspace = m_workspaces.activeWorkspaceID() == event.workspaceID;
    }
    if (needsYou) event.attentionMessage = task.transitionReason;

    const auto copy = AgentAttentionEventPolicy::copy({
        .kind = kind,
        .agentDisplayName = displayName(session.agent),
        .terminalTitle = task.terminalTitle,
        .workspaceName = event.workspaceName,
        .isInActiveWorkspace = event.isInActiveWorkspace,
        .attentionMessage = event.attentionMessage,
    });
    event.title = copy.title;
    event.detail = copy.body;

    // A finished run the user chose not to hear about still goes in the inbox, silently.
    const bool quiet = kind == AgentAttentionKind::finished && !m_settings.notifyOnAgentFinished();
    event.createdAt = m_clock.now();
    event.isRead = quiet;
    event.isCardDismissed = quiet;
    event.repeatCount = 1;

    m_lastEventAt.insert(task.terminalID, m_clock.uptime());
    m_events.prepend(event);
    while (m_events.size() > maximumEvents) m_events.removeLast();
    Q_EMIT eventsChanged();

    if (quiet) return;
    Q_EMIT eventRaised(event);
    startCardTimer(id);
}

void AgentAttentionCenter::refresh(const QString& id) {
    AgentAttentionEvent* event = find(id);
    if (!event) return;
    event->createdAt = m_clock.now();
    event->repeatCount += 1;
    event->isCardDismissed = false;
    Q_EMIT eventsChanged();
    startCardTimer(id);
}

// --- Operations --------------------------------------------------------------------

void AgentAttentionCenter::markRead(const QString& id) {
    AgentAttentionEvent* event = find(id);
    if (!event || event->isRead) return;
    event->isRead = true;
    Q_EMIT eventsChanged();
    withdraw({id});
}

void AgentAttentionCenter::markUnread(const QString& id) {
    AgentAttentionEvent* event = find(id);
    if (!event || !event->isRead) return;
    event->isRead = false;
    Q_EMIT eventsChanged();
}

void AgentAttentionCenter::dismissCard(const QString& id) {
    AgentAttentionEvent* event = find(id);
    if (!event) return;
    cancelCardTimer(id);
    if (event->isCardDismissed) return;
    event->isCardDismissed = true;
    Q_EMIT eventsChanged();
}

void AgentAttentionCenter::dismiss(const QString& id) {
    cancelCardTimer(id);
    withdraw({id});
    if (m_events.removeIf([&](const AgentAttentionEvent& event) { return event.id == id; }) > 0) Q_EMIT eventsChanged();
}

void AgentAttentionCenter::dismissAll() {
    cancelAllCardTimers();
    if (m_events.isEmpty()) return;
    QList<QString> ids;
    for (const AgentAttentionEvent& event : std::as_const(m_events)) ids.append(event.id);
    withdraw(ids);
    m_events.clear();
    Q_EMIT eventsChanged();
}

void AgentAttentionCenter::open(const QString& id) {
    const AgentAttentionEvent* event = find(id);
    if (!event) return;
    const AgentAttentionEvent opened = *event;
    markRead(id);
    dismissCard(id);
    setInboxPresented(false);
    Q_EMIT eventOpened(opened);
}

void AgentAttentionCenter::rebind(const QString& id, const QUuid& terminalID) {
    AgentAttentionEvent* event = find(id);
    if (!event || event->terminalID == terminalID) return;
    event->terminalID = terminalID;
    Q_EMIT eventsChanged();
}

void AgentAttentionCenter::reset() {
    cancelAllCardTimers();
    if (!m_events.isEmpty()) {
        QList<QString> ids;
        for (const AgentAttentionEvent& event : std::as_const(m_events)) ids.append(event.id);
        withdraw(ids);
        m_events.clear();
        Q_EMIT eventsChanged();
    }
    m_attentionEpochs.clear();
    m_leftAttentionAt.clear();
    m_lastEventAt.clear();
    setInboxPresented(false);
}

// --- Helpers -----------------------------------------------------------------------

AgentAttentionEvent* AgentAttentionCenter::find(const QString& id) {
    for (AgentAttentionEvent& event : m_events) {
        if (event.id == id) return &event;
    }
    return nullptr;
}

void AgentAttentionCenter::withdraw(const QList<QString>& ids) { Q_EMIT eventsWithdrawn(ids); }

void AgentAttentionCenter::startCardTimer(const QString& id) {
    cancelCardTimer(id);
    QPointer<AgentAttentionCenter> self(this);
    const TimerId timer = m_clock.schedule(cardLifetime, [self, id] {
        if (!self) return;
        self->m_cardDismissTimers.remove(id);
        self->dismissCard(id);
    });
    m_cardDismissTimers.insert(id, timer);
}

void AgentAttentionCenter::cancelCardTimer(const QString& id) {
    if (const auto it = m_cardDismissTimers.constFind(id); it != m_cardDismissTimers.cend()) {
        m_clock.cancel(*it);
        m_cardDismissTimers.erase(it);
    }
}

void AgentAttentionCenter::cancelAllCardTimers() {
    for (const TimerId timer : std::as_const(m_cardDismissTimers)) m_clock.cancel(timer);
    m_cardDismissTimers.clear();
}

double AgentAttentionCenter::secondsSince(Nanoseconds then) const {
    return std::chrono::duration<double>(m_clock.uptime() - then).count();
}

}  // namespace qm
