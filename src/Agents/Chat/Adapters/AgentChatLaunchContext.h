#pragma once

#include <optional>

#include <QString>

#include "Agents/Chat/Adapters/AgentChatConversationIntent.h"
#include "Agents/Chat/Adapters/AgentChatProcessLimits.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"

namespace qm {

// What an adapter is given to start one card's agent; a plain value.
struct AgentChatLaunchContext {
    AgentKind agent = AgentKind::shell;
    // Absolute, already resolved by the caller; run exactly as it is.
    QString executablePath;
    // The project folder, the agent's working directory.
    QString directory;
    QString title;
    TerminalAgentLaunchConfiguration configuration;
    AgentChatConversationIntent intent;
    // How far the agent's traffic may go before the card gives up on it.
    AgentChatProcessLimits limits;
    // The PATH the agent runs under, when its program was found on that one and not on
    // the login shell's.
    std::optional<QString> searchPath;

    bool operator==(const AgentChatLaunchContext&) const = default;
};

}  // namespace qm
