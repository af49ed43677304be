#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "Agents/Catalog/AgentConversationService.h"
#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Foundation/Runtime/Clock.h"

// Finding which conversation an agent's child actually holds, from its process
// tree and the agent's own files, as the agent's profile says to look.
namespace qm::TerminalLiveConversationDiscovery {

using namespace std::chrono_literals;

// Searches start at most this often unless forced.
inline constexpr Nanoseconds throttle = 3s;
inline constexpr double processTimeoutSeconds = 2;
inline constexpr qint64 processTableMaximumBytes = 1'000'000;
inline constexpr qint64 openFileListingMaximumBytes = 512'000;
inline const QString processTableProgram = QStringLiteral("/bin/ps");
inline const QString openFilesProgram = QStringLiteral("/usr/bin/lsof");

// Runs an external program with no working directory, extra environment or token.
// Parameters are taken by value: a coroutine may outlive its caller's temporaries.
using ProcessRun = std::function<QCoro::Task<BoundedProcessRunner::Result>(
    QString executable, QStringList arguments, double timeout, qint64 maximumRetainedBytes)>;

struct StartConditions {
    AgentKind agent = AgentKind::shell;
    bool isRunning = false;
    bool inFlight = false;
    bool force = false;
    // When the last search started; none before the first.
    std::optional<Nanoseconds> lastStartedAt;
    Nanoseconds now{0};
    qint64 processID = 0;
};

bool shouldStart(const StartConditions& conditions);

// The child itself, then its descendants from the process table; then the
// session files `conversations` reads, or the writer lock the processes hold open.
QCoro::Task<std::optional<QString>> search(AgentKind agent, qint64 childProcessId, QString directory, QString home,
                                           ProcessRun run, AgentConversationService conversations);

// BoundedProcessRunner.
ProcessRun boundedProcessRun();

// What a found conversation does to a card's chat continuity.
enum class ChatContinuityRebinding {
    none,                // the card has no chat continuity
    adopt,               // it had no conversation: it takes the found one
    unchanged,           // it already holds the found one
    rebindPausingQueue,  // another conversation: its queued follow-ups must not go to the found one
};

// `continuity` is none without a record, else the record's conversation id.
ChatContinuityRebinding chatContinuityRebinding(const std::optional<std::optional<QString>>& continuity,
                                                const QString& found);

}  // namespace qm::TerminalLiveConversationDiscovery
