#pragma once

#include <cstdint>

#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"

namespace qm {

// What a session's screen said of the agent's turns over time: the latest
// activity signal with a revision counting its changes, whether the agent went
// busy since its last idle prompt, and whether it took a turn since it was first
// ready. A value; main thread only.
class TerminalActivityRecord {
public:
    const TerminalActivitySignal& signal() const { return m_signal; }
    std::uint64_t revision() const { return m_revision; }
    bool hasObservedAgentTurn() const { return m_hasObservedAgentTurn; }
    bool busySinceIdlePrompt() const { return m_busySinceIdlePrompt; }

    // Records one reading; a busy agent counts as a turn only once it was ready.
    // True when the signal changed.
    bool record(const TerminalActivitySignal& signal, bool hasReachedReadyPrompt);
    // A prompt was submitted: the agent's turn began, whatever its screen shows yet.
    void noteSubmittedTurn() { m_hasObservedAgentTurn = true; }
    // A relaunch: the new child has taken no turn and was never busy.
    void forgetTurns();

private:
    TerminalActivitySignal m_signal = TerminalActivitySignal::indeterminate();
    std::uint64_t m_revision = 0;
    bool m_hasObservedAgentTurn = false;
    bool m_busySinceIdlePrompt = false;
};

}  // namespace qm
