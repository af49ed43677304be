#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

namespace qm {

namespace SharedTaskDetail {

// What a SharedTask's handles, its running work and its waiters share; it lives as long
// as any of them. Main thread, except that a waiter's stop may be requested from any thread.
class SharedTaskCore {
public:
    struct Waiter;

    bool isDone() const { return m_done; }
    bool isCancelled() const { return m_cancelled; }
    std::stop_token workStop() const { return m_stop.get_token(); }
    void cancel();
    // Marks the work done and hands every waiter still waiting to the event loop.
    void finish();

    // Suspends until the work is done (true) or `stop` is requested first (false).
    struct WaitAwaiter {
        std::shared_ptr<SharedTaskCore> core;
        std::stop_token stop;
        std::shared_ptr<Waiter> waiter;

        bool await_ready() const noexcept { return core->isDone(); }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const noexcept;
    };

private:
    bool m_done = false;
    bool m_cancelled = false;
    std::stop_source m_stop;
    std::vector<std::weak_ptr<Waiter>> m_waiters;
};

// True once the work is done, false when `stop` came first.
QCoro::Task<bool> waitForSharedTask(std::shared_ptr<SharedTaskCore> core, std::stop_token stop);

template <typename T>
struct SharedTaskState : SharedTaskCore {
    std::optional<T> value;
};

template <>
struct SharedTaskState<void> : SharedTaskCore {};

}  // namespace SharedTaskDetail

// A started coroutine whose outcome any number of coroutines may await, with a cancel
// (a QCoro::Task has exactly one awaiter). The work starts in the constructor and runs
// synchronously up to its first suspension; it keeps running to its end when every
// handle is gone, and its waiters are still resumed.
//
// Copies share one state. Main thread only: construct, cancel, inspect and wait there.
// A wait's stop token may be requested from any thread. Every suspended waiter resumes
// exactly once and always from the event loop, never inside cancel(), a stop request or
// the work's completion, so a waiter cannot re-enter the code that finished or stopped it.
template <typename T = void>
class SharedTask {
public:
    // Empty: done at once, with no value.
    SharedTask() = default;
    // Starts `work` at once with the stop token cancel() requests. An empty function
    // gives an empty task.
    explicit SharedTask(std::function<QCoro::Task<T>(std::stop_token)> work) : m_state(std::make_shared<State>()) {
        if (!work) {
            m_state->finish();
            return;
        }
        // The driver's task may go at once: QCoro keeps a suspended coroutine alive until
        // it ends.
        auto driver = run(m_state, std::move(work));
    }

    // Only copies: a moved-from handle would be left without a state.
    SharedTask(const SharedTask&) = default;
    SharedTask& operator=(const SharedTask&) = default;

    bool isDone() const { return m_state->isDone(); }
    // Requests the stop of the work; the work decides how fast it ends. Idempotent.
    void cancel() { m_state->cancel(); }
    // cancel() was called on this task (through any of its handles).
    bool isCancelled() const { return m_state->isCancelled(); }

    // The work's result once done; none before, and none for an empty task.
    const std::optional<T>& value() const requires(!std::is_void_v<T>) { return m_state->value; }

    // Waits until the work is done or `stop` is requested, whichever comes first; a task
    // already done answers at once, even when `stop` was requested. False when stopped first.
    QCoro::Task<bool> wait(std::stop_token stop = {}) const requires std::is_void_v<T> {
        return SharedTaskDetail::waitForSharedTask(m_state, std::move(stop));
    }

    // As above, answering the work's result; none when stopped first.
    QCoro::Task<std::optional<T>> wait(std::stop_token stop = {}) const requires(!std::is_void_v<T>) {
        return waitForValue(m_state, std::move(stop));
    }

private:
    using State = SharedTaskDetail::SharedTaskState<T>;

    static std::shared_ptr<State> emptyState() {
        auto state = std::make_shared<State>();
        state->finish();
        return state;
    }

    // Holds the work function for as long as its coroutine runs (a lambda's captures live
    // in the function object, not in the coroutine frame).
    static QCoro::Task<void> run(std::shared_ptr<State> state, std::function<QCoro::Task<T>(std::stop_token)> work) {
        auto running = work(state->workStop());
        if constexpr (std::is_void_v<T>) {
            co_await running;
        } else {
            state->value = co_await running;
        }
        state->finish();
    }

    static QCoro::Task<std::optional<T>> waitForValue(std::shared_ptr<State> state, std::stop_token stop) {
        // Made outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
        auto waiting = SharedTaskDetail::waitForSharedTask(state, std::move(stop));
        if (!co_await waiting) co_return std::nullopt;
        // A copy: QCoro's promise moves from any non-const lvalue handed to co_return, which
        // would empty the value for every later waiter.
        std::optional<T> copy = state->value;
        co_return copy;
    }

    std::shared_ptr<State> m_state = emptyState();
};

}  // namespace qm
