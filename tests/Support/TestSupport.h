#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>

namespace qm::test {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
// For waiting on real processes and sockets, never on the application's own timers.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The directory holding the test executables and helper programs.
QString binaryDirectory();

// Runs the current test again in a child process as the unprivileged user "nobody"
// and records a failure unless it passed there. For checks that file modes make,
// which do not bind the superuser: `if (::geteuid() == 0) return rerunAsUnprivilegedUser();`
void rerunAsUnprivilegedUser();

}  // namespace qm::test
