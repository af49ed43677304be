#pragma once

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QUuid>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// Where a task stands. The first three are open; the last three are final and
// never change again.
enum class TerminalTaskState { delivered, running, waitingForUser, completed, failed, superseded };
// The application delivered the prompt, or the user started the run by hand.
enum class TerminalTaskOrigin { submitted, observed };
// Tracked by polling the terminal's screen, or by the native chat's turn events.
enum class TerminalTaskRuntime { terminal, chat };

// "delivered", "running", "waiting_for_user", "completed", "failed", "superseded".
QString rawValue(TerminalTaskState state);
// "submitted", "observed".
QString rawValue(TerminalTaskOrigin origin);
// "terminal", "chat".
QString rawValue(TerminalTaskRuntime runtime);

namespace TerminalTaskStates {
// Exactly the six raw values; anything else (also "waitingForUser") gives none.
std::optional<TerminalTaskState> fromRawValue(const QString& text);
bool isOpen(TerminalTaskState state);
}  // namespace TerminalTaskStates

// One prompt delivered to an agent's terminal or chat, or one run the user began
// in a terminal. The first fields are fixed at creation; the rest move with the task.
// Wall times are for display; the uptime twins are what intervals and ordering use.
struct TerminalTask {
    QUuid id;
    // The terminal session's or native chat session's id (a card's id).
    QUuid terminalID;
    QString terminalTitle;
    QString agentName;
    TerminalTaskOrigin origin = TerminalTaskOrigin::submitted;
    // At most 140 characters; empty for observed runs.
    QString promptSummary;
    QDateTime deliveredAt;
    Nanoseconds deliveredUptime{0};
    // 0 for chat tasks.
    std::uint64_t outputRevisionAtDelivery = 0;

    TerminalTaskState state = TerminalTaskState::delivered;
    std::optional<QDateTime> startedAt;
    // Set exactly when the task reaches a final state.
    std::optional<QDateTime> finishedAt;
    std::optional<Nanoseconds> finishedUptime;
    std::uint64_t lastObservedOutputRevision = 0;
    // The last sign of progress: new output, or a chat turn's delivery, steer, start or end.
    Nanoseconds lastOutputChangeUptime{0};
    // A short English phrase observers show or speak; may quote text from the terminal.
    QString transitionReason;
    TerminalTaskRuntime runtime = TerminalTaskRuntime::terminal;

    bool isOpen() const { return TerminalTaskStates::isOpen(state); }
    friend bool operator==(const TerminalTask&, const TerminalTask&) = default;
};

// A change that matters to the user, carrying the record as it was written back.
struct TerminalTaskTransition {
    enum class Kind { started, needsUser, attentionCleared, finished };
    Kind kind = Kind::started;
    TerminalTask task;
};

}  // namespace qm
