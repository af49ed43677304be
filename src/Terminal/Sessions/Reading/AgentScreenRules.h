#pragma once

#include "Agents/Kinds/AgentKind.h"

namespace qm {

namespace TerminalReadinessPolicy {
struct AgentPromptRules;
}
namespace TerminalEditorStylePolicy {
struct AgentEditorRules;
}

// The columns of an agent's profile that point at the screen-reading rules, kept here with
// the rules they point at. Built once on first use, immutable after; any thread.
struct AgentScreenRules {
    AgentKind kind = AgentKind::shell;
    // Null for the shell, which has no prompt or composer rules.
    const TerminalReadinessPolicy::AgentPromptRules* promptRules = nullptr;
    const TerminalEditorStylePolicy::AgentEditorRules* editorRules = nullptr;
};

const AgentScreenRules& agentScreenRules(AgentKind kind);

}  // namespace qm
