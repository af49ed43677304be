#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoro/QCoroTask>

// Blocking work (waits on child processes, file-system walks) runs on a thread of
// its own while the awaiting coroutine stays suspended; the coroutine resumes on
// the main thread. A dedicated thread rather than a pool: a run may block for an
// hour, and it must not hold up anyone else's work.
namespace qm::WorkerThread {

namespace detail {

// Works started and not yet resumed on the main thread.
inline std::atomic<int> pending{0};

template <typename T>
struct Shared {
    std::function<T()> work;
    std::optional<T> result;
    std::coroutine_handle<> caller;
};

template <typename T>
struct Awaiter {
    std::shared_ptr<Shared<T>> shared;

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> caller) {
        shared->caller = caller;
        try {
            ++pending;
            std::thread([shared = shared] {
                shared->result.emplace(shared->work());
                auto* app = QCoreApplication::instance();
                if (app == nullptr) {
                    --pending;
                    shared->caller.resume();
                    return;
                }
                QMetaObject::invokeMethod(
                    app,
                    [shared] {
                        --pending;
                        shared->caller.resume();
                    },
                    Qt::QueuedConnection);
            }).detach();
            return true;
        } catch (const std::system_error&) {
            --pending;
            // No thread to be had: doing the work here beats not doing it.
            shared->result.emplace(shared->work());
            return false;
        }
    }

    T await_resume() { return std::move(*shared->result); }
};

}  // namespace detail

// At shutdown, after the event loop: lets the works still running finish and resumes
// their callers, so that no task is left suspended when the process ends; gives up after
// `limit`.
inline void finishPending(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (detail::pending.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::sendPostedEvents();
}

// Lets `value` go on a thread of its own: a chat of a million messages takes the main
// thread over half a second to free. Only for values whose parts are shared, if at all,
// through atomic counts (Qt's containers and strings), so that a copy a reader still holds
// stays whole. Counted with the works in flight, so that `finishPending` waits for it too.
template <typename T>
requires(!std::is_lvalue_reference_v<T>) void release(T&& value) {
    ++detail::pending;
    try {
        std::thread([held = std::move(value)]() mutable {
            { const T gone = std::move(held); }
            --detail::pending;
        }).detach();
    } catch (const std::system_error&) {
        --detail::pending;
    }
}

template <typename T>
QCoro::Task<T> run(std::function<T()> work) {
    auto shared = std::make_shared<detail::Shared<T>>();
    shared->work = std::move(work);
    detail::Awaiter<T> awaiter{shared};
    co_return co_await awaiter;
}

}  // namespace qm::WorkerThread
