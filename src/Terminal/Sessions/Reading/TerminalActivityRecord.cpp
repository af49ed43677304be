#include "Terminal/Sessions/Reading/TerminalActivityRecord.h"

namespace qm {

bool TerminalActivityRecord::record(const TerminalActivitySignal& signal, bool hasReachedReadyPrompt) {
    if (signal.kind() == TerminalActivitySignal::Kind::idlePrompt) m_busySinceIdlePrompt = false;
    if (signal.kind() == TerminalActivitySignal::Kind::busy) {
        m_busySinceIdlePrompt = true;
        if (hasReachedReadyPrompt) m_hasObservedAgentTurn = true;
    }
    if (signal == m_signal) return false;
    m_signal = signal;
    ++m_revision;
    return true;
}

void TerminalActivityRecord::forgetTurns() {
    m_hasObservedAgentTurn = false;
    m_busySinceIdlePrompt = false;
}

}  // namespace qm
