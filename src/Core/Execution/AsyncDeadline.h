#pragma once

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <QCoro/QCoroTask>

#include "Foundation/Runtime/Clock.h"

// Runs one asynchronous operation against a deadline and hands the caller whichever
// comes first: the operation's value, the deadline, or the caller's stop request.
// The caller is released the moment the race is decided; the loser is asked to stop
// (through the std::stop_token it was given) and is never awaited.
//
//   auto reply = co_await AsyncDeadline::value(clock, 8.0,
//       [request](std::stop_token stop) -> QCoro::Task<std::optional<Reply>> { ... }, callerStop);
//
// Await on the main thread. The operation may outlive the call, so it must own what
// it uses (capture by value or by shared pointer), never the caller's locals.
namespace qm::AsyncDeadline {

// `within` seconds as whole nanoseconds, truncated toward zero. Saturates at the
// largest unsigned 64-bit count (about 584 years) instead of overflowing; 0 for a
// limit that is not positive or not a number.
std::uint64_t nanoseconds(double within);

namespace detail {

template <typename TaskType>
struct OptionalTaskValue;
template <typename Value>
struct OptionalTaskValue<QCoro::Task<std::optional<Value>>> {
    using type = Value;
};

enum class Winner { operation, deadline, cancellation };

// One race. The first resolve decides it; the caller is resumed exactly once, either
// by that resolve or, when the race was decided before the caller suspended, by not
// suspending at all. The lock is never held while a loser is stopped or the caller
// resumed.
template <typename Value>
class AsyncDeadlineRace {
public:
    // Stop sources of both sides. When the race is already decided they are stopped
    // at once, so sides started afterwards see the stop from their first step.
    void installTasks(std::stop_source operation, std::stop_source deadline) {
        {
            std::lock_guard guard(m_lock);
            if (!m_winner) {
                m_operationTask = operation;
                m_deadlineTask = deadline;
                return;
            }
        }
        operation.request_stop();
        deadline.request_stop();
    }

    // False when the race is already decided: the caller then goes on without suspending.
    bool installContinuation(std::coroutine_handle<> caller) {
        std::lock_guard guard(m_lock);
        if (m_winner) return false;
        m_continuation = caller;
        return true;
    }

    void resolve(std::optional<Value> value, Winner winner) {
        std::coroutine_handle<> continuation;
        std::optional<std::stop_source> operationTask;
        std::optional<std::stop_source> deadlineTask;
        {
            std::lock_guard guard(m_lock);
            if (m_winner) return;  // a late result or a second stop is dropped
            m_winner = winner;
            m_value = std::move(value);
            continuation = std::exchange(m_continuation, {});
            operationTask = m_operationTask;
            deadlineTask = m_deadlineTask;
        }
        if (winner != Winner::deadline && deadlineTask) deadlineTask->request_stop();
        if (winner != Winner::operation && operationTask) operationTask->request_stop();
        if (!continuation) return;
        // The caller's stop may come from any thread, or from inside request_stop() on
        // this one; either way the caller resumes later, on its own thread.
        if (winner == Winner::cancellation || QThread::currentThread() != m_callerThread) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [continuation] { continuation.resume(); }, Qt::QueuedConnection);
        } else {
            continuation.resume();
        }
    }

    std::optional<Value> takeValue() {
        std::lock_guard guard(m_lock);
        return std::move(m_value);
    }

private:
    std::mutex m_lock;
    std::coroutine_handle<> m_continuation;
    std::optional<std::stop_source> m_operationTask;
    std::optional<std::stop_source> m_deadlineTask;
    std::optional<Winner> m_winner;
    std::optional<Value> m_value;
    QThread* const m_callerThread = QThread::currentThread();
};

template <typename Value, typename Operation>
QCoro::Task<void> runOperation(std::shared_ptr<AsyncDeadlineRace<Value>> race, Operation operation,
                               std::stop_token stop) {
    // Every task is made outside its co_await: g++ 12 destroys temporaries of a
    // co_await expression (here, the copied stop token) twice.
    auto pending = operation(stop);
    std::optional<Value> value = co_await pending;
    race->resolve(std::move(value), Winner::operation);
}

// Clocks take signed delays and some keep them in narrower units: a long deadline is
// slept in day-long steps, so centuries neither overflow nor fire early.
inline constexpr std::uint64_t kLongestSleepStep = 86'400ULL * 1'000'000'000ULL;

template <typename Value>
QCoro::Task<void> runDeadline(std::shared_ptr<AsyncDeadlineRace<Value>> race, Clock* clock, std::uint64_t limit,
                              std::stop_token stop) {
    std::uint64_t remaining = limit;
    do {
        const std::uint64_t step = std::min(remaining, kLongestSleepStep);
        auto sleeping = clock->sleep(Nanoseconds(static_cast<std::int64_t>(step)), stop);
        if (!co_await sleeping) co_return;  // stopped: the race was decided elsewhere
        remaining -= step;
    } while (remaining > 0);
    race->resolve(std::nullopt, Winner::deadline);
}

template <typename Value, typename Operation>
struct RaceAwaiter {
    std::shared_ptr<AsyncDeadlineRace<Value>> race;
    Clock* clock;
    std::uint64_t limit;
    Operation operation;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> caller) {
        std::stop_source operationStop;
        std::stop_source deadlineStop;
        race->installTasks(operationStop, deadlineStop);
        // Both sides start eagerly and run on their own; an operation that finishes
        // right here decides the race before the caller is installed.
        runOperation<Value>(race, std::move(operation), operationStop.get_token());
        runDeadline<Value>(race, clock, limit, deadlineStop.get_token());
        return race->installContinuation(caller);
    }

    std::optional<Value> await_resume() { return race->takeValue(); }
};

}  // namespace detail

template <typename Operation,
          typename Value = typename detail::OptionalTaskValue<std::invoke_result_t<Operation&, std::stop_token>>::type>
QCoro::Task<std::optional<Value>> value(Clock& clock, double within, Operation operation,
                                        std::stop_token cancellation = {}) {
    if (!(within > 0)) co_return std::nullopt;
    const std::uint64_t limit = nanoseconds(within);
    auto race = std::make_shared<detail::AsyncDeadlineRace<Value>>();
    // Runs at once when the caller is already stopped; the sides still start, stopped.
    std::stop_callback onCancel(cancellation, [race] { race->resolve(std::nullopt, detail::Winner::cancellation); });
    detail::RaceAwaiter<Value, Operation> awaiter{race, &clock, limit, std::move(operation)};
    co_return co_await awaiter;
}

}  // namespace qm::AsyncDeadline
