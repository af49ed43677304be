#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/types.h>

#include "Terminal/Pty/PseudoTerminal.h"

namespace qm {

// A started child: its pid and the pidfd that watches it.
struct PtyChild {
    pid_t pid = 0;
    int pidfd = -1;
};

// One child to start on a terminal opened by the main thread. The thread that
// starts it closes `slave` once the child holds it; `result` and `finished` are guarded
// by `mutex`.
struct PtyStart {
    PseudoTerminalOptions options;
    int master = -1;
    int slave = -1;
    // Called on the start thread once the result is in, with `mutex` held.
    std::function<void()> onFinished;

    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::expected<PtyChild, PseudoTerminalError> result = std::unexpected(PseudoTerminalError::processStartFailed);
};

// A few threads that start every terminal's child, so that the wait for each
// exec (a few hundred microseconds, milliseconds on a busy machine) holds no
// frame of the window: the child borrows the memory of the thread that starts
// it until it execs, and only that thread waits. A burst of terminals starts a
// few at a time, in no set order. Never destroyed, as `PtyReadLoop`.
class PtyStarter {
public:
    // How many children start at once.
    static constexpr int threads = 4;

    // The process's threads, started on first use; null when none could start.
    static PtyStarter* shared();

    void queue(std::shared_ptr<PtyStart> start);
    // Once it returns the start has finished or will never run; a child it
    // started is the caller's to end. Closes the slave of a start that never ran.
    void cancelOrWait(const std::shared_ptr<PtyStart>& start);

private:
    PtyStarter() = default;
    bool begin();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::shared_ptr<PtyStart>> m_starts;
};

}  // namespace qm
