#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QString>

namespace qm {

// Makes sure no control daemon outlives the application, however it ends: a watchdog
// shell holds the read end of a pipe only this process writes, keeps the registered
// daemon pids, and stops them when the pipe reaches end of file. One per owner;
// thread-safe.
class CuaDriverLifeline {
public:
    struct SweepResult {
        int processesTerminated = 0;
        int foldersRemoved = 0;
    };

    explicit CuaDriverLifeline(QString shellPath = QStringLiteral("/bin/zsh"));
    CuaDriverLifeline(const CuaDriverLifeline&) = delete;
    CuaDriverLifeline& operator=(const CuaDriverLifeline&) = delete;
    // Closes the pipe: the watchdog stops every daemon still registered.
    ~CuaDriverLifeline();

    // Right after a daemon launched; true when the line reached a running watchdog.
    bool registerProcess(pid_t pid);
    void unregisterProcess(pid_t pid);
    // SIGTERM now, SIGKILL after `grace` when the same process still runs, then
    // unregistered. Returns at once. `pid` is a child of this process.
    void terminate(pid_t pid, std::chrono::milliseconds grace);

    // Daemons and runtime folders an earlier run left under `root`; never fails. A daemon
    // is a "cua-driver" process run from the installed daemon or `configuredDaemonPath`;
    // only one whose starter is gone is stopped. Blocks for up to about `grace`.
    static SweepResult sweepStaleRuntimes(const QString& root, uid_t uid, const QDateTime& now,
                                          std::chrono::milliseconds grace, const QString& configuredDaemonPath = {});
    // The decimal pid of a daemon's pid file (a regular file of at most 32 bytes, no link).
    static std::optional<pid_t> readRecordedPID(const QString& path);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace qm
