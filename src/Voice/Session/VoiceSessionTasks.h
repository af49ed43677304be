#pragma once

#include <functional>
#include <stop_token>

#include <QCoro/QCoroTask>

#include "Foundation/Runtime/Clock.h"

namespace qm::VoiceSessionTasks {

// Sleeps, then runs `action` unless the step was stopped meanwhile. The action
// re-checks the session itself; a stopped step does nothing.
inline QCoro::Task<> runAfter(Clock& clock, Nanoseconds delay, std::stop_token stop, std::function<void()> action) {
    co_await clock.sleep(delay, stop);
    if (stop.stop_requested()) co_return;
    action();
}

inline Nanoseconds seconds(double value) {
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(value));
}

}  // namespace qm::VoiceSessionTasks
