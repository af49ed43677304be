#include "Foundation/Runtime/SharedTask.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qm::SharedTaskDetail {

// One suspended wait. Owned by its awaiter, in the waiting coroutine's frame; the core
// and the stop callback only hold it weakly, so a finished waiter is simply gone.
struct SharedTaskCore::Waiter {
    std::coroutine_handle<> handle;
    // Decided, by the work's completion or the stop, whichever came first.
    bool settled = false;
    bool finished = false;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
};

namespace {

template <typename Function>
void postToEventLoop(Function function) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(function), Qt::QueuedConnection);
}

}  // namespace

void SharedTaskCore::cancel() {
    m_cancelled = true;
    m_stop.request_stop();
}

void SharedTaskCore::finish() {
    if (m_done) return;
    m_done = true;
    for (const std::weak_ptr<Waiter>& weak : std::exchange(m_waiters, {})) {
        auto waiter = weak.lock();
        if (!waiter || waiter->settled) continue;
        waiter->settled = true;
        waiter->finished = true;
        // Resumed later, so no waiter runs inside the work's completion.
        postToEventLoop([weak] {
            if (auto w = weak.lock()) w->handle.resume();
        });
    }
}

void SharedTaskCore::WaitAwaiter::await_suspend(std::coroutine_handle<> handle) {
    waiter = std::make_shared<Waiter>();
    waiter->handle = handle;
    // Waiters that ended by their stop leave expired entries; drop them here so a work
    // that runs long does not gather them.
    std::erase_if(core->m_waiters, [](const std::weak_ptr<Waiter>& weak) { return weak.expired(); });
    core->m_waiters.push_back(waiter);
    if (!stop.stop_possible()) return;
    std::weak_ptr<Waiter> weak = waiter;
    // The stop may be requested from any thread, or from inside the very call that would
    // be resumed (even right here, for a token already stopped): decide on the event loop.
    waiter->onStop.emplace(stop, std::function<void()>([weak] {
                               postToEventLoop([weak] {
                                   auto w = weak.lock();
                                   if (!w || w->settled) return;
                                   w->settled = true;
                                   w->handle.resume();
                               });
                           }));
}

bool SharedTaskCore::WaitAwaiter::await_resume() const noexcept { return waiter == nullptr || waiter->finished; }

QCoro::Task<bool> waitForSharedTask(std::shared_ptr<SharedTaskCore> core, std::stop_token stop) {
    if (core->isDone()) co_return true;
    if (stop.stop_requested()) co_return false;
    // A named awaiter: g++ 12 destroys a brace-initialised temporary awaiter twice.
    SharedTaskCore::WaitAwaiter awaiter{std::move(core), std::move(stop), nullptr};
    co_return co_await awaiter;
}

}  // namespace qm::SharedTaskDetail
