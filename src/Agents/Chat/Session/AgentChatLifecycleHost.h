#pragma once

#include <optional>

#include <QString>

#include "Agents/Kinds/AgentKind.h"

namespace qm {

struct AgentChatEvent;
struct AgentChatTranscript;
struct TerminalAgentLaunchConfiguration;

// What the adapter lifecycle of a chat card asks of its session: the settings a start
// uses, the transcript it reads, and the session's part of a start, a failed reopening
// and an interrupt. The session implements it for its own lifecycle.
class AgentChatLifecycleHost {
public:
    virtual ~AgentChatLifecycleHost() = default;

    virtual AgentKind agent() const = 0;
    virtual const QString& directory() const = 0;
    virtual const QString& title() const = 0;
    virtual const TerminalAgentLaunchConfiguration& launchConfiguration() const = 0;
    virtual const AgentChatTranscript& transcript() const = 0;

    // An event of the current start's adapter, or one the start makes itself.
    virtual void apply(const AgentChatEvent& event) = 0;
    virtual void publish() = 0;
    // Replays the saved conversation, when the agent does not replay it itself.
    virtual void hydrateFromLocalHistory(const std::optional<QString>& conversationID) = 0;
    virtual void refreshGit() = 0;
    // The interrupt asked for is over, confirmed or not.
    virtual void interruptEnded() = 0;
    // The agent did not confirm the interrupt in time.
    virtual void interruptUnconfirmed() = 0;
    // A reopening failed and the run is over: the transcript shows `message` and exits.
    virtual void resumeFailed(const QString& message) = 0;
};

}  // namespace qm
