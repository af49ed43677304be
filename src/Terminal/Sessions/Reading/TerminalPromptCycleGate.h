#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

namespace qm {

// Keeps an agent card out of "ready" after a prompt was submitted, until the
// agent has shown a fresh prompt: either it left its prompt and came back, or it
// produced new output and held a verified ready prompt for a short while. Without
// it the prompt still on screen from before the submission would open the card.
struct TerminalPromptCycleGate {
    // How long a verified ready prompt must hold when no non-ready reading came between.
    static constexpr std::chrono::milliseconds stabilityWindow{120};

    bool isAwaitingFreshPrompt = false;
    bool sawNonReady = false;
    std::uint64_t baselineOutputRevision = 0;
    // Monotonic time at which the current run of verified ready readings began.
    std::optional<std::chrono::nanoseconds> firstStableReadyAt;

    // On writing a submitted prompt: wait for a fresh prompt from here on.
    void arm(std::uint64_t outputRevision);
    // Back to the initial, disarmed value.
    void reset() { *this = {}; }

    // Passes one readiness decision through the gate and gives the one to apply.
    // `verifiedReadyTarget` is TerminalPromptCycleRecoveryPolicy::hasVerifiedReadyTarget
    // for this reading; `now` is monotonic. A held ready reading comes out as `waiting`.
    TerminalReadinessDecision admit(const TerminalReadinessDecision& decision, std::uint64_t outputRevision,
                                    bool verifiedReadyTarget, std::chrono::nanoseconds now);

    friend bool operator==(const TerminalPromptCycleGate&, const TerminalPromptCycleGate&) = default;
};

}  // namespace qm
