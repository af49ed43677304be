#include "Terminal/Tasks/AgentRunBoundaryPolicy.h"

namespace qm::AgentRunBoundaryPolicy {

bool shouldBeginObservedRun(const Observation& observation) {
    if (observation.hasActiveTaskForTerminal) return false;
    if (!observation.hasReachedInteractivePrompt || !observation.isCodingAgent) return false;
    if (observation.activity.kind() != TerminalActivitySignal::Kind::busy) return false;
    if (observation.consecutiveBusyTicks != busyTicksToBegin) return false;
    return !observation.secondsSinceLastEventForTerminal ||
           *observation.secondsSinceLastEventForTerminal >= minimumSecondsBetweenRuns;
}

}  // namespace qm::AgentRunBoundaryPolicy
