#pragma once

#include <coroutine>
#include <optional>
#include <stop_token>
#include <vector>

#include <QCoreApplication>
#include <QString>
#include <QUuid>

namespace qm {

// One model resolution of the cognition service that several questions may
// wait for at once (a task can be awaited only once, so waiters join here).
// Main thread.
struct CognitionResolution {
    QUuid id = QUuid::createUuid();
    std::stop_source stop;
    bool finished = false;
    std::optional<QString> value;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(std::optional<QString> result) {
        if (finished) return;
        finished = true;
        value = std::move(result);
        // Resumed from the event loop, so no waiter runs inside the resolver.
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        CognitionResolution* resolution;
        bool await_ready() const noexcept { return resolution->finished; }
        void await_suspend(std::coroutine_handle<> waiter) { resolution->waiters.push_back(waiter); }
        std::optional<QString> await_resume() const { return resolution->value; }
    };
    Awaiter wait() { return Awaiter{this}; }
};

}  // namespace qm
