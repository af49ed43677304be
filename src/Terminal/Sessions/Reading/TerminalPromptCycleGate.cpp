#include "Terminal/Sessions/Reading/TerminalPromptCycleGate.h"

namespace qm {

void TerminalPromptCycleGate::arm(std::uint64_t outputRevision) {
    *this = {};
    isAwaitingFreshPrompt = true;
    baselineOutputRevision = outputRevision;
}

TerminalReadinessDecision TerminalPromptCycleGate::admit(const TerminalReadinessDecision& decision,
                                                         std::uint64_t outputRevision, bool verifiedReadyTarget,
                                                         std::chrono::nanoseconds now) {
    if (!isAwaitingFreshPrompt) return decision;
    if (!decision.isReady()) {
        sawNonReady = true;
        firstStableReadyAt.reset();
        return decision;
    }
    if (sawNonReady) {
        reset();
        return decision;
    }
    // Ready without having left the prompt: only new output and a verified empty
    // composer, held for the window, prove that this is the next prompt.
    const bool counts = outputRevision > baselineOutputRevision && verifiedReadyTarget;
    if (!counts) {
        firstStableReadyAt.reset();
        return TerminalReadinessDecision::waiting();
    }
    if (!firstStableReadyAt) {
        firstStableReadyAt = now;
        return TerminalReadinessDecision::waiting();
    }
    if (now - *firstStableReadyAt >= stabilityWindow) {
        reset();
        return decision;
    }
    return TerminalReadinessDecision::waiting();
}

}  // namespace qm
