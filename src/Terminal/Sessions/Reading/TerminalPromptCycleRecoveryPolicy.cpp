#include "Terminal/Sessions/Reading/TerminalPromptCycleRecoveryPolicy.h"

#include "Agents/Kinds/AgentProfile.h"

namespace qm::TerminalPromptCycleRecoveryPolicy {

bool hasVerifiedReadyTarget(AgentKind agent, const TerminalReadinessDecision& decision,
                            std::optional<bool> emptyEditorIsStyleVerified) {
    switch (agentProfile(agent).promptCycleRecovery) {
    case AgentPromptCycleRecovery::styleVerifiedEmptyComposer: return emptyEditorIsStyleVerified.value_or(false);
    case AgentPromptCycleRecovery::readyDecision: return decision.isReady();
    case AgentPromptCycleRecovery::never: break;
    }
    return false;
}

}  // namespace qm::TerminalPromptCycleRecoveryPolicy
