#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatTaskSink.h"
#include "Agents/Chat/Transcript/AgentChatStatus.h"
#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Tasks/TerminalTask.h"

namespace qm {

class TerminalManager;
class TerminalSession;
class TerminalTaskSessions;
struct TerminalTaskSessionReading;

// The in-memory record of what the coding agents were asked to do and how far
// they got: one task per prompt delivered to a terminal or native chat, and one
// per run the user began by hand in a terminal. A poll loop on the clock moves
// terminal tasks from what their screens show; chat tasks move on the chat's turn
// events. Observers hear of starts, needs-you, cleared attention and finishes, in
// registration order; a transition raised while observers run is applied to the
// record but reaches none of them. Records are never removed. Main thread only.
class TerminalTaskRegistry : public QObject, public AgentChatTaskSink {
    Q_OBJECT

public:
    using TaskState = TerminalTaskState;
    using TaskOrigin = TerminalTaskOrigin;
    using TaskRuntime = TerminalTaskRuntime;
    using TerminalTask = qm::TerminalTask;
    using TaskTransition = TerminalTaskTransition;
    using TransitionHandler = std::function<void(const TaskTransition&)>;

    using ChatSessionInfo = AgentChatTaskSink::ChatSessionInfo;

    static constexpr Nanoseconds fastPollInterval = std::chrono::milliseconds(750);
    static constexpr Nanoseconds slowPollInterval = std::chrono::seconds(2);
    // Quiet scans with no open terminal task for this long slow the loop down.
    static constexpr Nanoseconds slowDownAfter = std::chrono::seconds(30);
    static constexpr double quiescenceSeconds = 2.5;
    static constexpr double minimumRuntimeSeconds = 1.5;
    static constexpr double minimumObservedRuntimeSeconds = 6.0;
    static constexpr double stuckInComposerSeconds = 4.0;
    static constexpr double neverStartedSeconds = 8.0;
    // Output that changed only this soon after delivery does not show the prompt took.
    static constexpr double earlyOutputSeconds = 1.0;
    static constexpr int screenTailLines = 30;
    static constexpr int inspectedErrorRows = 10;
    static constexpr qsizetype promptSummaryCharacters = 140;
    static constexpr qsizetype taskLineSummaryCharacters = 60;

    // Reads the manager's sessions; the manager and the clock outlive the registry.
    TerminalTaskRegistry(TerminalManager& terminals, Clock& clock, QObject* parent = nullptr);
    TerminalTaskRegistry(std::unique_ptr<TerminalTaskSessions> sessions, Clock& clock, QObject* parent = nullptr);
    ~TerminalTaskRegistry() override;

    // Every record made in this process, by task id.
    const QHash<QUuid, TerminalTask>& tasks() const { return m_tasks; }
    std::optional<TerminalTask> task(const QUuid& id) const;

    // Observers cannot be removed; the token names the registration.
    QUuid addTransitionObserver(TransitionHandler handler);
    qsizetype observerCount() const { return m_observers.size(); }

    // Arms the poll loop at the fast period unless it is armed already.
    void ensurePolling();
    bool isPolling() const;
    // The armed period; the fast one while stopped.
    Nanoseconds pollInterval() const { return m_pollInterval; }

    // --- Deliveries and chat turns ------------------------------------------------
    // A prompt was submitted into the terminal: supersedes the terminal's open tasks
    // and starts polling. Returns the new task's id.
    QUuid recordSubmittedDelivery(const TerminalSession& session, const QString& promptSummary);
    QUuid recordSubmittedDelivery(const TerminalTaskSessionReading& session, const QString& promptSummary);
    // A native chat's messages and turns (AgentChatTaskSink).
    QUuid recordChatDelivery(const ChatSessionInfo& chat, const QString& promptSummary) override;
    QUuid recordChatSteer(const ChatSessionInfo& chat, const QString& promptSummary) override;
    void chatTurnStarted(const QUuid& sessionID) override;
    void chatTurnFinished(const QUuid& sessionID, bool failed, const QString& reason) override;
    void chatNeedsUser(const QUuid& sessionID, const QString& message) override;
    void chatAttentionCleared(const QUuid& sessionID) override;
    // The terminal's agent was relaunched: its open tasks are superseded.
    void terminalRestarted(const QUuid& terminalID);

    // --- Queries ---------------------------------------------------------------
    // `state("summary")` of the card's newest open task; none without one.
    std::optional<QString> activeTaskLine(const QUuid& terminalID) const;
    // The same of the card's most recently finished task; none when that one was superseded.
    std::optional<QString> lastFinishedTaskLine(const QUuid& terminalID) const;
    // The newest open task's state, else the latest completed or failed one's.
    std::optional<TaskState> latestTaskState(const QUuid& terminalID) const;

Q_SIGNALS:
    // A record was written (one signal per write).
    void taskChanged(const QUuid& taskID);

private:
    struct TransitionObserver {
        QUuid token;
        TransitionHandler handler;
    };
    // A reading of the clock taken once per entry or tick.
    struct Moment {
        QDateTime wall;
        Nanoseconds uptime{0};
    };

    Moment moment() const;
    void store(const TerminalTask& task);
    void emitTransition(TaskTransition::Kind kind, const TerminalTask& task);
    void supersedeOpenTasks(const QUuid& terminalID, const Moment& now, const QString& reason);
    QList<QUuid> openTaskIds(const QUuid& terminalID, std::optional<TaskRuntime> runtime = std::nullopt) const;
    // The open chat tasks of a chat session.
    QList<QUuid> activeChatTasks(const QUuid& sessionID) const;
    static QString taskLine(const TerminalTask& task);

    void schedulePoll(Nanoseconds interval);
    void stopPolling();
    void pollTimerFired();
    void tick();
    bool scanForObservedRuns(const Moment& now);
    // True when the task stays open.
    bool advance(TerminalTask task, const Moment& now);
    void finish(TerminalTask task, TaskState state, const QString& reason, const Moment& now);
    void endRun(TerminalTask task, const TerminalTaskSessionReading& session, const QString& completion,
                const Moment& now);
    void adjustPollCadence(bool hasActiveTask, bool quietEverywhere, const Moment& now);

    std::unique_ptr<TerminalTaskSessions> m_sessions;
    Clock& m_clock;
    QList<TransitionObserver> m_observers;
    bool m_isNotifyingObservers = false;
    QHash<QUuid, TerminalTask> m_tasks;
    // The open tasks of each terminal or chat, oldest first: ticks and entries walk
    // these instead of every record ever made.
    QHash<QUuid, QList<QUuid>> m_openTaskIds;
    // Every task of each terminal or chat, oldest first.
    QHash<QUuid, QList<QUuid>> m_taskIdsByTerminal;

    ScopedTimer m_pollTimer;
    Nanoseconds m_pollInterval = fastPollInterval;
    QHash<QUuid, int> m_consecutiveBusyTicks;
    QHash<QUuid, Nanoseconds> m_lastTaskStartedAt;
    Nanoseconds m_lastGlobalChangeAt{0};
    QHash<QUuid, std::uint64_t> m_lastObservedActivityRevisions;
    QHash<QUuid, std::uint64_t> m_lastObservedOutputRevisions;
};

}  // namespace qm
