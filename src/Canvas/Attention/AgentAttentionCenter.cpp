#include "Canvas/Attention/AgentAttentionCenter.h"

#include <algorithm>

#include <QPointer>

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
                                           SettingsStore& settings, Clock& clock, QObject* parent)
    : QObject(parent), terminals_(terminals), workspaces_(workspaces), settings_(settings), clock_(clock) {}

AgentAttentionCenter::~AgentAttentionCenter() { cancelAllCardTimers(); }

QList<AgentAttentionEvent> AgentAttentionCenter::railEvents() const {
    QList<AgentAttentionEvent> shown;
    for (const AgentAttentionEvent& event : events_) {
        if (!event.isCardDismissed) shown.append(event);
    }
    return shown;
}

int AgentAttentionCenter::unreadCount() const {
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), [](const auto& e) { return !e.isRead; }));
}

std::optional<AgentAttentionKind> AgentAttentionCenter::mostSevereUnreadKind() const {
    bool anyFinished = false;
    bool anyNeedsYou = false;
    for (const AgentAttentionEvent& event : events_) {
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
    if (isInboxPresented_ == presented) return;
    isInboxPresented_ = presented;
    Q_EMIT isInboxPresentedChanged();
}

void AgentAttentionCenter::observe(TerminalTaskRegistry& registry) {
    QPointer<AgentAttentionCenter> self(this);
    registry.transitionObservers.append({QUuid::createUuid(), [self](const Transition& transition) {
                                             if (self) self->handle(transition);
                                         }});
}

// --- Transitions ------------------------------------------------------------------

void AgentAttentionCenter::handle(const Transition& transition) {
    const TerminalTask& task = transition.task;
    switch (transition.kind) {
    case Transition::Kind::started:
        if (!didAnnounceFirstRun_) {
            didAnnounceFirstRun_ = true;
            if (onFirstTrackedRun) onFirstTrackedRun();
        }
        break;
    case Transition::Kind::needsUser: record(AgentAttentionKind::needsYou, task); break;
    case Transition::Kind::attentionCleared:
        leftAttentionAt_.insert(task.terminalID, clock_.uptime());
        resolveLiveAttention(task.terminalID);
        break;
    case Transition::Kind::finished:
        if (task.state != TaskState::completed && task.state != TaskState::failed) break;
        if (!isFinishedRunWorthTelling(task)) break;
        record(task.state == TaskState::failed ? AgentAttentionKind::failed : AgentAttentionKind::finished, task);
        break;
    }
}

bool AgentAttentionCenter::isFinishedRunWorthTelling(const TerminalTask& task) const {
    // What the user asked for is always worth telling; a run the agent started
    // on its own only when it was a real run in a coding agent.
    if (task.origin != TaskOrigin::observed) return true;
    if (const TerminalSession* session = terminals_.session(task.terminalID); session && session->agent == AgentKind::shell)
        return false;
    const QDateTime finishedAt = task.finishedAt.value_or(clock_.now());
    const double seconds = static_cast<double>(task.deliveredAt.msecsTo(finishedAt)) / 1000.0;
    return seconds >= minimumObservedRunSeconds;
}

void AgentAttentionCenter::resolveLiveAttention(const QUuid& terminalID) {
    QList<QString> ids;
    for (const AgentAttentionEvent& event : std::as_const(events_)) {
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
    const TerminalSession* session = terminals_.session(task.terminalID);
    if (!session || !session->hasReachedReadyPrompt() || session->agent == AgentKind::shell) return;

    const bool needsYou = kind == AgentAttentionKind::needsYou;
    const auto live = std::find_if(events_.cbegin(), events_.cend(), [&](const AgentAttentionEvent& event) {
        return event.terminalID == task.terminalID && event.kind == AgentAttentionKind::needsYou &&
               !event.isCardDismissed;
    });

    AgentAttentionEventPolicy::CoalesceInput input;
    input.kind = kind;
    input.terminalID = attentionUuidString(task.terminalID);
    if (needsYou) input.attentionMessage = task.transitionReason;
    else input.taskID = attentionUuidString(task.id);
    input.currentAttentionEpoch = attentionEpochs_.value(task.terminalID, 0);
    if (leftAttentionAt_.contains(task.terminalID))
        input.secondsSinceTerminalLeftAttention = secondsSince(leftAttentionAt_.value(task.terminalID));
    if (lastEventAt_.contains(task.terminalID))
        input.secondsSinceLastEventForTerminal = secondsSince(lastEventAt_.value(task.terminalID));
    if (live != events_.cend()) {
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
        qCDebug(lcAttention).noquote() << "event=suppressed kind=" + rawValue(kind) << "reason=" + decision.reason;
        break;
    }
}

void AgentAttentionCenter::insert(const QString& id, AgentAttentionKind kind, const TerminalTask& task,
                                  const TerminalSession& session) {
    const bool needsYou = kind == AgentAttentionKind::needsYou;
    if (needsYou) {
        attentionEpochs_[task.terminalID] += 1;
        leftAttentionAt_.remove(task.terminalID);
    }

    AgentAttentionEvent event;
    event.id = id;
    event.kind = kind;
    event.taskID = task.id;
    event.terminalID = task.terminalID;
    event.terminalTitle = task.terminalTitle;
    event.agent = session.agent;
    event.origin = task.origin;
    event.workspaceID = terminals_.workspaceID(session.id);
    if (event.workspaceID) {
        if (const auto workspace = workspaces_.workspace(*event.workspaceID)) event.workspaceName = workspace->name;
        event.isInActiveWorkspace = workspaces_.activeWorkspaceID() == event.workspaceID;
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
    const bool quiet = kind == AgentAttentionKind::finished && !settings_.notifyOnAgentFinished();
    event.createdAt = clock_.now();
    event.isRead = quiet;
    event.isCardDismissed = quiet;
    event.repeatCount = 1;

    lastEventAt_.insert(task.terminalID, clock_.uptime());
    events_.prepend(event);
    while (events_.size() > maximumEvents) events_.removeLast();
    Q_EMIT eventsChanged();

    if (quiet) return;
    if (onEvent) onEvent(event);
    startCardTimer(id);
}

void AgentAttentionCenter::refresh(const QString& id) {
    AgentAttentionEvent* event = find(id);
    if (!event) return;
    event->createdAt = clock_.now();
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
    if (events_.removeIf([&](const AgentAttentionEvent& event) { return event.id == id; }) > 0) Q_EMIT eventsChanged();
}

void AgentAttentionCenter::dismissAll() {
    cancelAllCardTimers();
    if (events_.isEmpty()) return;
    QList<QString> ids;
    for (const AgentAttentionEvent& event : std::as_const(events_)) ids.append(event.id);
    withdraw(ids);
    events_.clear();
    Q_EMIT eventsChanged();
}

void AgentAttentionCenter::open(const QString& id) {
    const AgentAttentionEvent* event = find(id);
    if (!event) return;
    const AgentAttentionEvent opened = *event;
    markRead(id);
    dismissCard(id);
    setInboxPresented(false);
    if (onOpenEvent) onOpenEvent(opened);
}

void AgentAttentionCenter::rebind(const QString& id, const QUuid& terminalID) {
    AgentAttentionEvent* event = find(id);
    if (!event || event->terminalID == terminalID) return;
    event->terminalID = terminalID;
    Q_EMIT eventsChanged();
}

void AgentAttentionCenter::reset() {
    cancelAllCardTimers();
    if (!events_.isEmpty()) {
        QList<QString> ids;
        for (const AgentAttentionEvent& event : std::as_const(events_)) ids.append(event.id);
        withdraw(ids);
        events_.clear();
        Q_EMIT eventsChanged();
    }
    attentionEpochs_.clear();
    leftAttentionAt_.clear();
    lastEventAt_.clear();
    setInboxPresented(false);
}

// --- Helpers -----------------------------------------------------------------------

AgentAttentionEvent* AgentAttentionCenter::find(const QString& id) {
    for (AgentAttentionEvent& event : events_) {
        if (event.id == id) return &event;
    }
    return nullptr;
}

void AgentAttentionCenter::withdraw(const QList<QString>& ids) {
    if (onWithdraw) onWithdraw(ids);
}

void AgentAttentionCenter::startCardTimer(const QString& id) {
    cancelCardTimer(id);
    QPointer<AgentAttentionCenter> self(this);
    const TimerId timer = clock_.schedule(cardLifetime, [self, id] {
        if (!self) return;
        self->cardDismissTimers_.remove(id);
        self->dismissCard(id);
    });
    cardDismissTimers_.insert(id, timer);
}

void AgentAttentionCenter::cancelCardTimer(const QString& id) {
    if (const auto it = cardDismissTimers_.constFind(id); it != cardDismissTimers_.cend()) {
        clock_.cancel(*it);
        cardDismissTimers_.erase(it);
    }
}

void AgentAttentionCenter::cancelAllCardTimers() {
    for (const TimerId timer : std::as_const(cardDismissTimers_)) clock_.cancel(timer);
    cardDismissTimers_.clear();
}

double AgentAttentionCenter::secondsSince(Nanoseconds then) const {
    return std::chrono::duration<double>(clock_.uptime() - then).count();
}

}  // namespace qm
