#include "App/SignalTermination.h"

namespace qm {

SignalTermination::SignalTermination(Clock& clock, Hooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}

void SignalTermination::terminateForSignal() {
    if (hooks_.closeModalUi) hooks_.closeModalUi();
    if (!fallbackArmed_) {
        fallbackArmed_ = true;
        clock_.schedule(kFallbackDelay, [this] {
            if (hooks_.willTerminate) hooks_.willTerminate();
            if (hooks_.exitProcess) hooks_.exitProcess(0);
        });
    }
    if (hooks_.requestQuit) hooks_.requestQuit();
}

}  // namespace qm
