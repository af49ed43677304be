#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalLaunchError.h"

namespace qm {

class AgentChatAdapter;
class AgentChatTaskSink;
class AgentConversationCatalog;
class Clock;
struct AgentChatLaunchContext;

// A new, not yet started adapter for one start of a card's chat; none when the agent has
// no native chat protocol (the plain shell).
using AgentChatAdapterMaker = std::function<std::shared_ptr<AgentChatAdapter>(const AgentChatLaunchContext&)>;

// What a chat session uses of the rest of the application; the container fills it in.
// Every member may be left empty: no program lookup finds no program, no catalog knows
// no saved conversation, no task sink records no task, no clock is the system clock.
struct AgentChatServices {
    using ExecutableResult = std::expected<std::optional<QString>, TerminalLaunchError>;
    // The terminal manager's `prepareExecutable`: the agent's program, or none.
    using ExecutableLookup = std::function<QCoro::Task<ExecutableResult>(AgentKind)>;
    // Why another process holds the conversation now, or none.
    using ResumeBlockReason =
        std::function<std::optional<QString>(AgentKind, const QString& conversationID, const QString& home)>;

    AgentChatAdapterMaker makeAdapter;
    ExecutableLookup executable;
    const AgentConversationCatalog* catalog = nullptr;
    // Created on first use by the container, hence asked each time.
    std::function<AgentChatTaskSink*()> taskSink;
    Clock* clock = nullptr;
    QString homeDirectory;
    // The recovery policy's answer when empty.
    ResumeBlockReason resumeBlockReason;
    // The terminal manager's `searchPathFor`: the PATH the found program runs under, or none.
    std::function<std::optional<QString>(const QString& program)> programSearchPath;
};

}  // namespace qm
