#include "Foundation/Runtime/Clock.h"

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QMetaObject>

#include "Foundation/Runtime/SystemClock.h"

namespace qm {

Clock::~Clock() = default;

namespace {

// Shared between a sleeping coroutine, its timer and its stop callback; whichever
// comes first resumes the coroutine, exactly once, on the clock's thread.
struct SleepState {
    Clock* clock = nullptr;
    TimerId timer = 0;
    std::coroutine_handle<> handle;
    bool finished = false;
    bool fullDelay = false;
    std::optional<std::stop_callback<std::function<void()>>> stopCallback;
};

void finish(const std::shared_ptr<SleepState>& state, bool fullDelay) {
    if (state->finished) return;
    state->finished = true;
    state->fullDelay = fullDelay;
    if (!fullDelay) state->clock->cancel(state->timer);
    state->handle.resume();
}

struct SleepAwaiter {
    Clock* clock;
    Nanoseconds delay;
    std::stop_token stop;
    std::shared_ptr<SleepState> state = std::make_shared<SleepState>();

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        state->clock = clock;
        state->handle = handle;
        std::weak_ptr<SleepState> weak = state;
        state->timer = clock->schedule(delay, [weak] {
            if (auto s = weak.lock()) finish(s, true);
        });
        if (stop.stop_possible()) {
            // The stop may be requested from any thread, or from inside the very call
            // that would be resumed: hand the wake-up to the event loop.
            state->stopCallback.emplace(stop, std::function<void()>([weak] {
                                            auto* app = QCoreApplication::instance();
                                            if (app == nullptr) return;
                                            QMetaObject::invokeMethod(
                                                app,
                                                [weak] {
                                                    if (auto s = weak.lock()) finish(s, false);
                                                },
                                                Qt::QueuedConnection);
                                        }));
        }
    }

    bool await_resume() const noexcept { return state->fullDelay; }
};

}  // namespace

QCoro::Task<bool> Clock::sleep(Nanoseconds delay, std::stop_token stop) {
    if (stop.stop_requested()) co_return false;
    // A named awaiter: g++ 12 destroys a brace-initialised temporary awaiter twice.
    SleepAwaiter awaiter{this, delay, std::move(stop)};
    co_return co_await awaiter;
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

void ScopedTimer::start(Nanoseconds delay, std::function<void()> action) {
    cancel();
    m_id = m_clock->schedule(delay, [this, action = std::move(action)] {
        m_id = 0;
        action();
    });
}

void ScopedTimer::cancel() {
    if (m_id != 0) m_clock->cancel(m_id);
    m_id = 0;
}

}  // namespace qm
