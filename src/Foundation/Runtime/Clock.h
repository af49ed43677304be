#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QDateTime>

namespace qm {

using Nanoseconds = std::chrono::nanoseconds;
using TimerId = std::uint64_t;

// a + b, held at the largest duration instead of wrapping round.
inline Nanoseconds saturatingAdd(Nanoseconds a, Nanoseconds b) {
    if (b > Nanoseconds::zero() && a > Nanoseconds::max() - b) return Nanoseconds::max();
    if (b < Nanoseconds::zero() && a < Nanoseconds::min() - b) return Nanoseconds::min();
    return a + b;
}

// Where time comes from: wall time, monotonic uptime, and timers that run on the
// thread that owns the clock (the main thread). Every service gets one from the
// container, so tests can drive timed behaviour with ManualClock instead of waiting.
class Clock {
public:
    virtual ~Clock();

    // Wall time, UTC. For display and stored dates only; never for intervals.
    virtual QDateTime now() const = 0;
    // Monotonic time since an arbitrary start; intervals and deadlines use this.
    virtual Nanoseconds uptime() const = 0;

    // Runs `action` once, on the clock's thread, after `delay`. Call from that thread.
    virtual TimerId schedule(Nanoseconds delay, std::function<void()> action) = 0;
    // Cancels a pending timer; unknown or already fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // Suspends the calling coroutine for `delay`. Ends early, on the clock's
    // thread, once `stop` is requested. True when the full delay passed.
    QCoro::Task<bool> sleep(Nanoseconds delay, std::stop_token stop = {});

    // The process's real clock (created on first use, on the main thread).
    static Clock& system();
};

// A timer owned by an object: cancelled when replaced or destroyed.
class ScopedTimer {
public:
    explicit ScopedTimer(Clock& clock) : m_clock(&clock) {}
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() { cancel(); }

    void start(Nanoseconds delay, std::function<void()> action);
    void cancel();
    bool isActive() const { return m_id != 0; }

private:
    Clock* m_clock;
    TimerId m_id = 0;
};

}  // namespace qm
