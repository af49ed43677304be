#include "Terminal/Tasks/TerminalTaskRegistry.h"

#include <algorithm>

#include <QStringList>

#include "Agents/Kinds/AgentProfile.h"
#include "Foundation/Text/DisplayText.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/AgentRunBoundaryPolicy.h"
#include "Terminal/Tasks/AgentTaskOutcomePolicy.h"
#include "Terminal/Tasks/TerminalTaskSessions.h"

namespace qm {
namespace {

using Kind = TerminalTaskTransition::Kind;
using State = TerminalTaskState;

const QString kDraftedPrompt = QStringLiteral("the drafted prompt");
const QString kTerminalClosed = QStringLiteral("the terminal exited or was closed");
const QString kStuckInComposer = QStringLiteral(
    "the prompt was pasted, but the Return keystroke did not register \u2014 the full text is still sitting in that "
    "terminal's input as a draft. Tell the user delivery failed, and offer to submit the existing draft.");
const QString kNeverStarted = QStringLiteral(
    "the prompt was delivered but the agent never started and its input cycle didn't complete \u2014 the text may be "
    "sitting unsent in that terminal. Tell the user delivery could not be confirmed and to check that terminal.");
const QString kFinishedWithDraft =
    QStringLiteral("agent finished its run; a new unsent draft is sitting in the composer");
const QString kReturnedToIdle = QStringLiteral("agent returned to a verified idle prompt and output went quiet");

double seconds(Nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

QString promptSummary(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return kDraftedPrompt;
    return DisplayText::leadingGraphemes(trimmed, TerminalTaskRegistry::promptSummaryCharacters);
}

// A new open record of a prompt the application delivered, to a terminal or a chat.
TerminalTask submittedTask(const QUuid& id, const QString& title, AgentKind agent, const QString& summary,
                           const QDateTime& wall, Nanoseconds uptime) {
    TerminalTask task;
    task.id = QUuid::createUuid();
    task.terminalID = id;
    task.terminalTitle = title;
    task.agentName = displayName(agent);
    task.origin = TerminalTaskOrigin::submitted;
    task.promptSummary = promptSummary(summary);
    task.deliveredAt = wall;
    task.deliveredUptime = uptime;
    task.lastOutputChangeUptime = uptime;
    return task;
}

bool mayNeverStart(AgentKind agent) { return agentProfile(agent).mayTakePromptUnseen; }

}  // namespace

TerminalTaskRegistry::TerminalTaskRegistry(TerminalManager& terminals, Clock& clock, QObject* parent)
    : TerminalTaskRegistry(TerminalTaskSessions::of(terminals), clock, parent) {}

TerminalTaskRegistry::TerminalTaskRegistry(std::unique_ptr<TerminalTaskSessions> sessions, Clock& clock,
                                           QObject* parent)
    : QObject(parent),
      m_sessions(std::move(sessions)),
      m_clock(clock),
      m_pollTimer(clock),
      m_lastGlobalChangeAt(clock.uptime()) {}

TerminalTaskRegistry::~TerminalTaskRegistry() = default;

std::optional<TerminalTask> TerminalTaskRegistry::task(const QUuid& id) const {
    const auto found = m_tasks.constFind(id);
    if (found == m_tasks.cend()) return std::nullopt;
    return *found;
}

QUuid TerminalTaskRegistry::addTransitionObserver(TransitionHandler handler) {
    const QUuid token = QUuid::createUuid();
    m_observers.append({token, std::move(handler)});
    return token;
}

TerminalTaskRegistry::Moment TerminalTaskRegistry::moment() const { return {m_clock.now(), m_clock.uptime()}; }

void TerminalTaskRegistry::store(const TerminalTask& task) {
    const bool isNew = !m_tasks.contains(task.id);
    m_tasks.insert(task.id, task);
    if (isNew) m_taskIdsByTerminal[task.terminalID].append(task.id);
    QList<QUuid>& open = m_openTaskIds[task.terminalID];
    if (task.isOpen()) {
        if (isNew) open.append(task.id);
    } else {
        open.removeOne(task.id);
        if (open.isEmpty()) m_openTaskIds.remove(task.terminalID);
    }
    Q_EMIT taskChanged(task.id);
}

void TerminalTaskRegistry::emitTransition(TaskTransition::Kind kind, const TerminalTask& task) {
    // A transition raised by an observer's own reaction is dropped, not queued.
    if (m_isNotifyingObservers) return;
    m_isNotifyingObservers = true;
    const QList<TransitionObserver> observers = m_observers;
    const TaskTransition transition{kind, task};
    for (const TransitionObserver& observer : observers) observer.handler(transition);
    m_isNotifyingObservers = false;
}

QList<QUuid> TerminalTaskRegistry::openTaskIds(const QUuid& terminalID, std::optional<TaskRuntime> runtime) const {
    QList<QUuid> ids = m_openTaskIds.value(terminalID);
    if (runtime) ids.removeIf([&](const QUuid& id) { return m_tasks.constFind(id)->runtime != *runtime; });
    return ids;
}

QList<QUuid> TerminalTaskRegistry::activeChatTasks(const QUuid& sessionID) const {
    return openTaskIds(sessionID, TaskRuntime::chat);
}

void TerminalTaskRegistry::supersedeOpenTasks(const QUuid& terminalID, const Moment& now, const QString& reason) {
    for (const QUuid& id : openTaskIds(terminalID)) {
        TerminalTask task = m_tasks.value(id);
        task.state = State::superseded;
        task.finishedAt = now.wall;
        task.finishedUptime = now.uptime;
        task.transitionReason = reason;
        store(task);
    }
}

// --- Deliveries and chat turns ----------------------------------------------------

QUuid TerminalTaskRegistry::recordSubmittedDelivery(const TerminalSession& session, const QString& summary) {
    return recordSubmittedDelivery(TerminalTaskSessionReading::of(session), summary);
}

QUuid TerminalTaskRegistry::recordSubmittedDelivery(const TerminalTaskSessionReading& session, const QString& summary) {
    const Moment now = moment();
    supersedeOpenTasks(session.id, now, QStringLiteral("superseded by a newer submitted prompt"));

    TerminalTask task = submittedTask(session.id, session.title, session.agent, summary, now.wall, now.uptime);
    task.outputRevisionAtDelivery = session.terminalOutputRevision;
    task.lastObservedOutputRevision = session.terminalOutputRevision;
    task.transitionReason = QStringLiteral("prompt submitted to the PTY");
    task.runtime = TaskRuntime::terminal;
    store(task);
    ensurePolling();
    return task.id;
}

QUuid TerminalTaskRegistry::recordChatDelivery(const ChatSessionInfo& chat, const QString& summary) {
    const Moment now = moment();
    supersedeOpenTasks(chat.id, now, QStringLiteral("superseded by a newer chat message"));

    TerminalTask task = submittedTask(chat.id, chat.title, chat.agent, summary, now.wall, now.uptime);
    task.transitionReason = QStringLiteral("prompt sent through the native chat");
    task.runtime = TaskRuntime::chat;
    store(task);
    return task.id;
}

QUuid TerminalTaskRegistry::recordChatSteer(const ChatSessionInfo& chat, const QString& summary) {
    const QUuid id = recordChatDelivery(chat, summary);
    std::optional<TerminalTask> task = this->task(id);
    if (!task) return id;
    const Moment now = moment();
    const bool waiting = chat.status.kind == AgentChatStatus::Kind::needsApproval;
    task->state = waiting ? State::waitingForUser : State::running;
    task->transitionReason = waiting
                                 ? QStringLiteral("message added to the running turn, which is waiting for an answer")
                                 : QStringLiteral("message added to the running turn");
    task->startedAt = now.wall;
    task->lastOutputChangeUptime = now.uptime;
    store(*task);
    if (!waiting) emitTransition(Kind::started, *task);
    return id;
}

void TerminalTaskRegistry::chatTurnStarted(const QUuid& sessionID) {
    const Moment now = moment();
    for (const QUuid& id : activeChatTasks(sessionID)) {
        TerminalTask task = m_tasks.value(id);
        if (task.state != State::delivered) continue;
        task.state = State::running;
        task.startedAt = now.wall;
        task.lastOutputChangeUptime = now.uptime;
        task.transitionReason = QStringLiteral("the agent began its turn");
        store(task);
        emitTransition(Kind::started, task);
    }
}

void TerminalTaskRegistry::chatNeedsUser(const QUuid& sessionID, const QString& message) {
    for (const QUuid& id : activeChatTasks(sessionID)) {
        TerminalTask task = m_tasks.value(id);
        if (task.state == State::waitingForUser || !task.isOpen()) continue;
        task.state = State::waitingForUser;
        task.transitionReason = message;
        store(task);
        emitTransition(Kind::needsUser, task);
    }
}

void TerminalTaskRegistry::chatAttentionCleared(const QUuid& sessionID) {
    for (const QUuid& id : activeChatTasks(sessionID)) {
        TerminalTask task = m_tasks.value(id);
        if (task.state != State::waitingForUser) continue;
        task.state = State::running;
        task.transitionReason = QStringLiteral("the user answered");
        store(task);
        emitTransition(Kind::attentionCleared, task);
    }
}

void TerminalTaskRegistry::chatTurnFinished(const QUuid& sessionID, bool failed, const QString& reason) {
    const Moment now = moment();
    for (const QUuid& id : activeChatTasks(sessionID)) {
        TerminalTask task = m_tasks.value(id);
        // An observer's reaction to an earlier task of this call may have ended this one.
        if (!task.isOpen()) continue;
        task.state = failed ? State::failed : State::completed;
        task.finishedAt = now.wall;
        task.finishedUptime = now.uptime;
        task.lastOutputChangeUptime = now.uptime;
        task.transitionReason = reason;
        store(task);
        emitTransition(Kind::finished, task);
    }
}

void TerminalTaskRegistry::terminalRestarted(const QUuid& terminalID) {
    supersedeOpenTasks(terminalID, moment(), QStringLiteral("superseded by an agent restart"));
    // The relaunched agent counts as one on which no run has begun.
    m_consecutiveBusyTicks.insert(terminalID, 0);
    m_lastTaskStartedAt.remove(terminalID);
}

// --- Queries ---------------------------------------------------------------------

QString TerminalTaskRegistry::taskLine(const TerminalTask& task) {
    QString summary = task.origin == TaskOrigin::observed ? QStringLiteral("a run you started") : task.promptSummary;
    if (summary.isEmpty()) summary = kDraftedPrompt;
    return rawValue(task.state) + QStringLiteral("(\"") +
           DisplayText::leadingGraphemes(summary, taskLineSummaryCharacters) + QStringLiteral("\")");
}

namespace {

// The newest delivered first; ties keep creation order.
const TerminalTask* newestDelivered(const QList<const TerminalTask*>& tasks) {
    const TerminalTask* newest = nullptr;
    for (const TerminalTask* task : tasks) {
        if (!newest || task->deliveredUptime > newest->deliveredUptime) newest = task;
    }
    return newest;
}

// The most recently finished; a record without a finish time counts as the most distant past.
const TerminalTask* latestFinished(const QList<const TerminalTask*>& tasks) {
    const TerminalTask* latest = nullptr;
    for (const TerminalTask* task : tasks) {
        if (!latest ||
            task->finishedUptime.value_or(Nanoseconds::min()) > latest->finishedUptime.value_or(Nanoseconds::min()))
            latest = task;
    }
    return latest;
}

}  // namespace

std::optional<QString> TerminalTaskRegistry::activeTaskLine(const QUuid& terminalID) const {
    QList<const TerminalTask*> open;
    for (const QUuid& id : m_openTaskIds.value(terminalID)) open.append(&*m_tasks.constFind(id));
    const TerminalTask* newest = newestDelivered(open);
    if (!newest) return std::nullopt;
    return taskLine(*newest);
}

std::optional<QString> TerminalTaskRegistry::lastFinishedTaskLine(const QUuid& terminalID) const {
    QList<const TerminalTask*> finished;
    for (const QUuid& id : m_taskIdsByTerminal.value(terminalID)) {
        const TerminalTask& task = *m_tasks.constFind(id);
        if (!task.isOpen()) finished.append(&task);
    }
    const TerminalTask* latest = latestFinished(finished);
    if (!latest || latest->state == State::superseded) return std::nullopt;
    return taskLine(*latest);
}

std::optional<TerminalTaskState> TerminalTaskRegistry::latestTaskState(const QUuid& terminalID) const {
    QList<const TerminalTask*> open;
    for (const QUuid& id : m_openTaskIds.value(terminalID)) open.append(&*m_tasks.constFind(id));
    if (const TerminalTask* newest = newestDelivered(open)) return newest->state;
    QList<const TerminalTask*> ended;
    for (const QUuid& id : m_taskIdsByTerminal.value(terminalID)) {
        const TerminalTask& task = *m_tasks.constFind(id);
        if (task.state == State::completed || task.state == State::failed) ended.append(&task);
    }
    if (const TerminalTask* latest = latestFinished(ended)) return latest->state;
    return std::nullopt;
}

// --- Poll loop -------------------------------------------------------------------

bool TerminalTaskRegistry::isPolling() const { return m_pollTimer.isActive(); }

void TerminalTaskRegistry::ensurePolling() {
    if (!m_pollTimer.isActive()) schedulePoll(fastPollInterval);
}

void TerminalTaskRegistry::schedulePoll(Nanoseconds interval) {
    m_pollInterval = interval;
    m_pollTimer.start(interval, [this] { pollTimerFired(); });
}

void TerminalTaskRegistry::stopPolling() {
    m_pollTimer.cancel();
    m_pollInterval = fastPollInterval;
}

void TerminalTaskRegistry::pollTimerFired() {
    // Repeats at the same period unless the tick changes or stops it.
    m_pollTimer.start(m_pollInterval, [this] { pollTimerFired(); });
    tick();
}

void TerminalTaskRegistry::tick() {
    const Moment now = moment();
    const bool quietEverywhere = scanForObservedRuns(now);

    QList<QUuid> snapshot;
    for (auto it = m_openTaskIds.cbegin(); it != m_openTaskIds.cend(); ++it) snapshot.append(it.value());
    bool hasActiveTask = false;
    for (const QUuid& id : std::as_const(snapshot)) {
        // Read afresh: an observer's reaction to an earlier record may have ended this one.
        const TerminalTask& current = *m_tasks.constFind(id);
        if (!current.isOpen() || current.runtime != TaskRuntime::terminal) continue;
        if (advance(current, now)) hasActiveTask = true;
    }

    if (m_sessions->isEmpty())
        stopPolling();
    else
        adjustPollCadence(hasActiveTask, quietEverywhere, now);
}

bool TerminalTaskRegistry::scanForObservedRuns(const Moment& now) {
    bool quiet = true;
    QSet<QUuid> live;
    for (const QUuid& id : m_sessions->ids()) {
        const std::optional<TerminalTaskSessionReading> session = m_sessions->reading(id);
        if (!session || !session->isLive()) continue;
        live.insert(id);

        const bool busy = session->activitySignal.kind() == TerminalActivitySignal::Kind::busy;
        const int busyTicks = busy ? m_consecutiveBusyTicks.value(id, 0) + 1 : 0;
        m_consecutiveBusyTicks.insert(id, busyTicks);

        const auto activity = m_lastObservedActivityRevisions.constFind(id);
        const auto output = m_lastObservedOutputRevisions.constFind(id);
        const bool unchanged =
            activity != m_lastObservedActivityRevisions.cend() && *activity == session->activityRevision &&
            output != m_lastObservedOutputRevisions.cend() && *output == session->terminalOutputRevision;
        if (!unchanged) {
            m_lastObservedActivityRevisions.insert(id, session->activityRevision);
            m_lastObservedOutputRevisions.insert(id, session->terminalOutputRevision);
            quiet = false;
        }

        AgentRunBoundaryPolicy::Observation observation;
        observation.activity = session->activitySignal;
        observation.consecutiveBusyTicks = busyTicks;
        observation.hasReachedInteractivePrompt = session->hasReachedReadyPrompt;
        observation.isCodingAgent = session->agent != AgentKind::shell;
        observation.hasActiveTaskForTerminal = m_openTaskIds.contains(id);
        if (const auto started = m_lastTaskStartedAt.constFind(id); started != m_lastTaskStartedAt.cend())
            observation.secondsSinceLastEventForTerminal = seconds(now.uptime - *started);
        if (!AgentRunBoundaryPolicy::shouldBeginObservedRun(observation)) continue;

        TerminalTask task;
        task.id = QUuid::createUuid();
        task.terminalID = id;
        task.terminalTitle = session->title;
        task.agentName = displayName(session->agent);
        task.origin = TaskOrigin::observed;
        task.deliveredAt = now.wall;
        task.deliveredUptime = now.uptime;
        task.startedAt = now.wall;
        task.lastOutputChangeUptime = now.uptime;
        task.outputRevisionAtDelivery = session->terminalOutputRevision;
        task.lastObservedOutputRevision = session->terminalOutputRevision;
        task.state = State::running;
        task.transitionReason = QStringLiteral("the agent started working on a run you began");
        task.runtime = TaskRuntime::terminal;
        store(task);
        m_lastTaskStartedAt.insert(id, now.uptime);
        emitTransition(Kind::started, task);
        quiet = false;
    }

    const auto prune = [&live](auto& map) { map.removeIf([&live](auto it) { return !live.contains(it.key()); }); };
    prune(m_consecutiveBusyTicks);
    prune(m_lastTaskStartedAt);
    prune(m_lastObservedActivityRevisions);
    prune(m_lastObservedOutputRevisions);
    return quiet;
}

void TerminalTaskRegistry::finish(TerminalTask task, TaskState state, const QString& reason, const Moment& now) {
    task.state = state;
    task.finishedAt = now.wall;
    task.finishedUptime = now.uptime;
    task.transitionReason = reason;
    store(task);
    emitTransition(Kind::finished, task);
}

void TerminalTaskRegistry::endRun(TerminalTask task, const TerminalTaskSessionReading& session,
                                  const QString& completion, const Moment& now) {
    std::optional<AgentTaskOutcomePolicy::AgentReportedError> error;
    if (session.agent != AgentKind::shell) {
        const QStringList rows = m_sessions->visibleOutput(session.id, screenTailLines).split(QLatin1Char('\n'));
        error = AgentTaskOutcomePolicy::agentReportedError(rows, inspectedErrorRows);
    }
    if (error) {
        // The row is the terminal's text: it is quoted as data, without anything that
        // could steer how it is shown or spoken.
        finish(std::move(task), State::failed,
               QStringLiteral("the prompt was delivered, but the agent stopped with an error: \"") +
                   DisplayText::withoutControlOrBidiCharacters(error->detail) + QLatin1Char('"'),
               now);
    } else {
        finish(std::move(task), State::completed, completion, now);
    }
}

bool TerminalTaskRegistry::advance(TerminalTask task, const Moment& now) {
    const std::optional<TerminalTaskSessionReading> session = m_sessions->reading(task.terminalID);
    if (!session || !session->isLive()) {
        finish(std::move(task), State::failed, kTerminalClosed, now);
        return false;
    }

    std::optional<Kind> pending;
    if (session->terminalOutputRevision != task.lastObservedOutputRevision) {
        task.lastObservedOutputRevision = session->terminalOutputRevision;
        task.lastOutputChangeUptime = now.uptime;
        if (task.state == State::delivered) {
            task.state = State::running;
            task.startedAt = now.wall;
            task.transitionReason = QStringLiteral("agent output began");
            pending = Kind::started;
        }
    }

    const double sinceDelivery = seconds(now.uptime - task.deliveredUptime);
    const double quiet = seconds(now.uptime - task.lastOutputChangeUptime);
    const bool isQuiet = quiet >= quiescenceSeconds;
    if (task.origin == TaskOrigin::submitted) {
        const bool earlyOutput = seconds(task.lastOutputChangeUptime - task.deliveredUptime) < earlyOutputSeconds;
        if (sinceDelivery >= stuckInComposerSeconds && isQuiet && earlyOutput &&
            m_sessions->submittedPromptStalledInComposer(session->id)) {
            finish(std::move(task), State::failed, kStuckInComposer, now);
            return false;
        }
        if (mayNeverStart(session->agent) && session->isAwaitingFreshPrompt && !session->sawNonReady &&
            sinceDelivery >= neverStartedSeconds && isQuiet && earlyOutput) {
            finish(std::move(task), State::failed, kNeverStarted, now);
            return false;
        }
    }

    const double minimumRuntime =
        task.origin == TaskOrigin::observed ? minimumObservedRuntimeSeconds : minimumRuntimeSeconds;
    const bool runMayEnd = sinceDelivery >= minimumRuntime && isQuiet;
    switch (session->runtimeState) {
    case TerminalRuntimeState::launching:
    case TerminalRuntimeState::waitingForPrompt:
        if (task.state == State::waitingForUser) {
            task.state = State::running;
            task.transitionReason = QStringLiteral("agent resumed after attention cleared");
            pending = Kind::attentionCleared;
        }
        if (session->runtimeState == TerminalRuntimeState::waitingForPrompt && !session->isAwaitingFreshPrompt &&
            runMayEnd) {
            endRun(std::move(task), *session, kFinishedWithDraft, now);
            return false;
        }
        break;
    case TerminalRuntimeState::ready:
        if (runMayEnd) {
            endRun(std::move(task), *session, kReturnedToIdle, now);
            return false;
        }
        break;
    case TerminalRuntimeState::needsAttention:
        if (task.state != State::waitingForUser) {
            task.state = State::waitingForUser;
            task.transitionReason =
                session->attentionMessage.value_or(QStringLiteral("the agent is waiting on the user"));
            pending = Kind::needsUser;
        }
        break;
    case TerminalRuntimeState::exited: break;
    }

    store(task);
    if (pending) emitTransition(*pending, task);
    return true;
}

void TerminalTaskRegistry::adjustPollCadence(bool hasActiveTask, bool quietEverywhere, const Moment& now) {
    if (!quietEverywhere || hasActiveTask) m_lastGlobalChangeAt = now.uptime;
    const bool slow = quietEverywhere && !hasActiveTask && now.uptime - m_lastGlobalChangeAt >= slowDownAfter;
    const Nanoseconds wanted = slow ? slowPollInterval : fastPollInterval;
    if (wanted != m_pollInterval) schedulePoll(wanted);
}

}  // namespace qm
