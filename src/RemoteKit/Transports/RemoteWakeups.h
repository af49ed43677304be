#pragma once

#include <coroutine>
#include <vector>

#include <QObject>

namespace qm {

// Coroutines waiting for their owner's state to change. Each wait ends once, resumed from
// the owner's thread's event loop, never inside the call that woke it: the code that
// changed the state runs to its end first. A waiter of an owner that is gone is never
// resumed. One thread: the one that made it.
class RemoteWakeups {
public:
    struct Awaiter {
        RemoteWakeups& wakeups;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { wakeups.m_waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    RemoteWakeups() = default;
    RemoteWakeups(const RemoteWakeups&) = delete;
    RemoteWakeups& operator=(const RemoteWakeups&) = delete;

    // The caller re-checks its condition after each wait.
    Awaiter wait() { return Awaiter{*this}; }
    void wakeAll();

private:
    QObject m_context;
    std::vector<std::coroutine_handle<>> m_waiting;
};

}  // namespace qm
