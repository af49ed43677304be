#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <QByteArray>

namespace qm {

// What the read loop has taken off one terminal and not yet handed over; the
// fields are guarded by `mutex`.
struct PtyOutput {
    std::mutex mutex;
    QByteArray bytes;  // read and not yet taken
    qint64 readBytes = 0;
    bool endOfOutput = false;
    bool deliveryQueued = false;
    // The terminal is left unread until its bytes are taken: resume() it then.
    bool waitingForRoom = false;
};

// One thread that takes every terminal's output off its master side as fast as
// it comes, so that a terminal costs a descriptor in its poll set rather than a
// thread, a stack and a buffer of its own. Terminals are added and removed
// from the main thread. Never destroyed: a terminal may still close during exit.
class PtyReadLoop {
public:
    // What a terminal holds before it is left unread until the main thread
    // takes some: the child then waits on a full terminal, and an interrupt
    // still reaches the screen soon.
    static constexpr qsizetype capacity = 1024 * 1024;

    // The process's loop, started on first use; null when it could not start.
    static PtyReadLoop* shared();

    // Reads `master` into `output` until removed; `queueDelivery` is called on
    // the loop's thread when bytes or the end arrive and no delivery is queued
    // yet (it sets `deliveryQueued`). Returns the terminal's key, 0 on failure.
    std::uint64_t add(int master, PtyOutput& output, std::function<void()> queueDelivery);
    // Once it returns, the loop neither touches the output nor calls its
    // delivery again.
    void remove(std::uint64_t key);
    // Reads a terminal left unread while full again; with the output's mutex
    // held (so without this loop's own), after clearing `waitingForRoom`.
    void resume(int master, std::uint64_t key) const;

private:
    struct Terminal {
        int master;
        PtyOutput* output;
        std::function<void()> queueDelivery;
    };

    PtyReadLoop() = default;
    bool start();
    void run();
    void read(Terminal& terminal);

    int m_poll = -1;
    std::thread m_thread;
    // Guards m_terminals and m_nextKey; held while the loop reads a terminal.
    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, Terminal> m_terminals;
    std::uint64_t m_nextKey = 1;
    // The loop's one gathering buffer, so that a flood reaches the main thread
    // in few large pieces.
    QByteArray m_gathered;
};

}  // namespace qm
