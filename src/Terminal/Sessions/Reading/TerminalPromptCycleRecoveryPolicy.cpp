#include "Terminal/Sessions/Reading/TerminalPromptCycleRecoveryPolicy.h"

namespace qm::TerminalPromptCycleRecoveryPolicy {

bool hasVerifiedReadyTarget(const QString& agentID, const TerminalReadinessDecision& decision,
                            std::optional<bool> emptyEditorIsStyleVerified) {
    if (agentID == u"claude" || agentID == u"codex" || agentID == u"opencode")
        return emptyEditorIsStyleVerified.value_or(false);
    if (agentID == u"grok") return decision.isReady();
    return false;
}

}  // namespace qm::TerminalPromptCycleRecoveryPolicy
