#include "Terminal/Sessions/Reading/TerminalPromptCycleRecoveryPolicy.h"

namespace qm::TerminalPromptCycleRecoveryPolicy {

bool hasVerifiedReadyTarget(AgentKind agent, const TerminalReadinessDecision& decision,
                            std::optional<bool> emptyEditorIsStyleVerified) {
    switch (agent) {
    case AgentKind::claude:
    case AgentKind::codex:
    case AgentKind::opencode: return emptyEditorIsStyleVerified.value_or(false);
    case AgentKind::grok: return decision.isReady();
    case AgentKind::shell:
    case AgentKind::gemini:
    case AgentKind::cursor: break;
    }
    return false;
}

}  // namespace qm::TerminalPromptCycleRecoveryPolicy
