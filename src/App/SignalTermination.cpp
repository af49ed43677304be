#include "App/SignalTermination.h"

namespace qm {

SignalTermination::SignalTermination(Clock& clock, Hooks hooks) : m_clock(clock), m_hooks(std::move(hooks)) {}

void SignalTermination::terminateForSignal() {
    if (m_hooks.closeModalUi) m_hooks.closeModalUi();
    if (!m_fallbackArmed) {
        m_fallbackArmed = true;
        m_clock.schedule(kFallbackDelay, [this] {
            if (m_hooks.willTerminate) m_hooks.willTerminate();
            if (m_hooks.exitProcess) m_hooks.exitProcess(0);
        });
    }
    if (m_hooks.requestQuit) m_hooks.requestQuit();
}

}  // namespace qm
