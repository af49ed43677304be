#pragma once

#include <optional>

#include <QString>

#include "Terminal/Sessions/Launch/AgentKind.h"
#include "Terminal/Sessions/Launch/AgentLifecycleCapabilities.h"

// Fixed facts about each agent's program.
namespace qm::TerminalPresentationPolicy {

// The shell's row offers a new session only, with default permissions and no settings.
AgentLifecycleCapabilities capabilities(AgentKind agent);

// Which conversation a card opens to continue a saved one.
struct ResumeSelection {
    QString sessionMode;                     // a session-mode raw value
    std::optional<QString> sessionSelector;  // the conversation, for "exact" only
    bool operator==(const ResumeSelection&) const = default;
};

// "exact" with the identifier when there is one (untrimmed, so white space counts)
// and the agent can open one exact conversation; else "latest" when it can; else "new".
ResumeSelection resumeSelection(const std::optional<QString>& conversationID,
                                const AgentLifecycleCapabilities& capabilities);

}  // namespace qm::TerminalPresentationPolicy
