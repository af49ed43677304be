#pragma once

#include <coroutine>
#include <deque>

namespace qm {

// The one gate every Spotify or music mutation passes: one holder at a time, waiters served
// strictly in arrival order. Release hands the gate straight to the oldest waiter, so no
// newcomer slips in between; a waiter cannot leave the queue. Main thread.
class SpotifyMutationGate {
public:
    class Acquisition {
    public:
        explicit Acquisition(SpotifyMutationGate& gate) : m_gate(&gate) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}

    private:
        SpotifyMutationGate* m_gate;
    };

    // The one gate of the process, created on first use and never reset.
    static SpotifyMutationGate& shared();

    // co_await gate.acquire(): resumes holding the gate.
    Acquisition acquire() { return Acquisition(*this); }
    // Passes the gate to the oldest waiter (resumed from the event loop), else opens it.
    void release();

    bool locked() const { return m_locked; }
    qsizetype waiting() const { return qsizetype(m_waiters.size()); }

private:
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

}  // namespace qm
