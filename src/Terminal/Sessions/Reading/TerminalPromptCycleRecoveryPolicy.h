#pragma once

#include <optional>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

// When a ready reading may release an armed prompt-cycle gate without a
// non-ready reading in between.
namespace qm::TerminalPromptCycleRecoveryPolicy {

// Claude, Codex and OpenCode need a composer verified empty by its style (an
// absent verdict counts as not verified); Grok needs only the ready decision;
// every other agent never qualifies and waits for a non-ready reading first.
bool hasVerifiedReadyTarget(AgentKind agent, const TerminalReadinessDecision& decision,
                            std::optional<bool> emptyEditorIsStyleVerified);

}  // namespace qm::TerminalPromptCycleRecoveryPolicy
