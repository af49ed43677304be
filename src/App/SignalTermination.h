#pragma once

#include <chrono>
#include <functional>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// The main-thread half of an orderly stop on SIGTERM: close what is modal, ask the
// application to quit, and if the process still lives 1.5 s later, shut the
// services down (once) and exit with status 0.
class SignalTermination {
public:
    struct Hooks {
        std::function<void()> closeModalUi;
        std::function<void()> requestQuit;
        std::function<void()> willTerminate;  // shuts the services down if they were booted; idempotent
        std::function<void(int status)> exitProcess;
    };

    static constexpr std::chrono::milliseconds kFallbackDelay{1500};

    SignalTermination(Clock& clock, Hooks hooks);

    void terminateForSignal();

private:
    Clock& m_clock;
    Hooks m_hooks;
    bool m_fallbackArmed = false;
};

}  // namespace qm
