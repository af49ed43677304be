#pragma once

#include <chrono>

namespace qm::NetworkThreads {

// A network access manager's HTTP thread is detached: deleting the manager waits until the
// thread's loop has finished, not until the thread is gone. Its last steps (OpenSSL's
// per-thread state freed among them) can then race the process's exit handlers, which free
// the same state. Waits until no such thread is left in the process; false after `limit`.
bool waitUntilEnded(std::chrono::milliseconds limit);

// At shutdown, with the application still running: deletes the network access managers
// parented to it and waits until their threads are gone.
void releaseAll(std::chrono::milliseconds limit);

}  // namespace qm::NetworkThreads
