#pragma once

#include <coroutine>
#include <deque>

#include <QCoro/QCoroTask>

namespace qm {

// Lets one Spotify or music-player mutation run at a time; callers wait their turn in
// arrival order. `acquire` never fails; every acquire is matched by one `release`,
// whatever the mutation returned. Main thread.
class SpotifyMutationGate {
public:
    SpotifyMutationGate() = default;
    SpotifyMutationGate(const SpotifyMutationGate&) = delete;
    SpotifyMutationGate& operator=(const SpotifyMutationGate&) = delete;

    QCoro::Task<> acquire();
    // Hands the gate to the oldest waiter (resumed from the event loop), or opens it.
    void release();

    bool isLocked() const { return m_locked; }

    // Holds the gate from its acquisition to the end of its scope.
    class Hold {
    public:
        explicit Hold(SpotifyMutationGate& gate) : m_gate(gate) {}
        ~Hold() { m_gate.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        SpotifyMutationGate& m_gate;
    };

private:
    struct Turn {
        SpotifyMutationGate& gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { gate.m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

}  // namespace qm
