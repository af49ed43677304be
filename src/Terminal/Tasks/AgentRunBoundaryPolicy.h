#pragma once

#include <optional>

#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"

// Whether a terminal's current activity marks the start of a run the user began by
// hand in a coding agent.
namespace qm::AgentRunBoundaryPolicy {

// Busy scans in a row on which an observed run begins.
inline constexpr int busyTicksToBegin = 2;
// Least spacing between the starts of two observed runs on one terminal.
inline constexpr double minimumSecondsBetweenRuns = 5.0;

struct Observation {
    TerminalActivitySignal activity = TerminalActivitySignal::indeterminate();
    // The terminal's busy-scan count after this scan.
    int consecutiveBusyTicks = 0;
    // The agent has shown its interactive prompt since launch.
    bool hasReachedInteractivePrompt = false;
    bool isCodingAgent = false;
    // Some open record, of either runtime, belongs to this terminal.
    bool hasActiveTaskForTerminal = false;
    // Since the last observed run began on this terminal; none when none did.
    std::optional<double> secondsSinceLastEventForTerminal;

    friend bool operator==(const Observation&, const Observation&) = default;
};

// True exactly on the second busy scan in a row of a coding agent that reached its
// prompt, has no open task and began no observed run in the last 5 s. A busy
// stretch that misses that scan yields no run at all. Pure.
bool shouldBeginObservedRun(const Observation& observation);

}  // namespace qm::AgentRunBoundaryPolicy
