#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"

namespace qm {

class TerminalManager;
class TerminalSession;

// What the task registry reads of one terminal session at one moment.
struct TerminalTaskSessionReading {
    QUuid id;
    AgentKind agent = AgentKind::shell;
    QString title;
    bool isRunning = false;
    TerminalRuntimeState runtimeState = TerminalRuntimeState::launching;
    std::optional<QString> attentionMessage;
    TerminalActivitySignal activitySignal = TerminalActivitySignal::indeterminate();
    std::uint64_t activityRevision = 0;
    std::uint64_t terminalOutputRevision = 0;
    bool hasReachedReadyPrompt = false;
    // The prompt-cycle gate still waits for a fresh prompt after a submission.
    bool isAwaitingFreshPrompt = false;
    // Since that submission the screen has left the ready state.
    bool sawNonReady = false;

    bool isLive() const { return isRunning && runtimeState != TerminalRuntimeState::exited; }

    static TerminalTaskSessionReading of(const TerminalSession& session);
};

// The terminal sessions as the task registry's poll loop sees them; the
// application's are the terminal manager's. Main thread only.
class TerminalTaskSessions {
public:
    virtual ~TerminalTaskSessions();

    // Every session held, exited ones included, in no particular order.
    virtual QList<QUuid> ids() const = 0;
    virtual bool isEmpty() const = 0;
    virtual std::optional<TerminalTaskSessionReading> reading(const QUuid& id) const = 0;
    // Read only when a judgement needs them: each reads the screen.
    virtual bool submittedPromptStalledInComposer(const QUuid& id) = 0;
    virtual QString visibleOutput(const QUuid& id, int lines) const = 0;

    // The manager's sessions; the manager must outlive the result.
    static std::unique_ptr<TerminalTaskSessions> of(TerminalManager& terminals);
};

}  // namespace qm
