#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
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
            std::thread([shared = shared] {
                shared->result.emplace(shared->work());
                auto* app = QCoreApplication::instance();
                if (app == nullptr) {
                    shared->caller.resume();
                    return;
                }
                QMetaObject::invokeMethod(
                    app, [shared] { shared->caller.resume(); }, Qt::QueuedConnection);
            }).detach();
            return true;
        } catch (const std::system_error&) {
            // No thread to be had: doing the work here beats not doing it.
            shared->result.emplace(shared->work());
            return false;
        }
    }

    T await_resume() { return std::move(*shared->result); }
};

}  // namespace detail

template <typename T>
QCoro::Task<T> run(std::function<T()> work) {
    auto shared = std::make_shared<detail::Shared<T>>();
    shared->work = std::move(work);
    detail::Awaiter<T> awaiter{shared};
    co_return co_await awaiter;
}

}  // namespace qm::WorkerThread
