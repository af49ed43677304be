#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "Core/Execution/StreamingProcess.h"

namespace qm {

class Clock;
class CuaDriverLifeline;

// One launched control daemon: its process, its output and its exit. Retiring it hands
// the process to the lifeline's SIGTERM-then-SIGKILL and keeps this holder alive until
// the child has ended, so it is reaped and never killed at once by a destructor.
// Main thread.
class CuaDaemonProcess : public std::enable_shared_from_this<CuaDaemonProcess> {
public:
    explicit CuaDaemonProcess(Clock& clock);
    CuaDaemonProcess(const CuaDaemonProcess&) = delete;
    CuaDaemonProcess& operator=(const CuaDaemonProcess&) = delete;

    // Runs in `directory` (the daemon's own runtime folder).
    std::expected<void, QString> start(const QString& executable, const QStringList& arguments,
                                       const QString& directory, const StreamingProcess::Environment& environment);

    pid_t pid() const { return m_process.pid(); }
    bool isRunning() const { return m_process.isRunning(); }
    // Set once the exit was reported, after every output chunk read before it.
    bool hasExited() const { return m_exitStatus.has_value(); }
    int exitStatus() const { return m_exitStatus.value_or(-1); }

    // Decoded output of either stream, as it arrives.
    void setOutputHandler(std::function<void(const QString&)> handler) { m_output = std::move(handler); }
    // An exit the owner did not cause; never called once cleared or retired.
    void setExitHandler(std::function<void(int status)> handler) { m_exit = std::move(handler); }
    void clearHandlers();

    // Handlers cleared, SIGTERM now and SIGKILL after `grace` through the lifeline;
    // `afterExit` runs once the child has ended (a daemon may still write in its folder
    // while it shuts down).
    void retire(CuaDriverLifeline& lifeline, std::chrono::milliseconds grace, std::function<void()> afterExit = {});
    // Whether its owner retired it: an exit after that is one the owner caused.
    bool wasRetired() const { return m_retired; }

private:
    void exited(std::optional<std::int32_t> code);

    StreamingProcess m_process;
    std::function<void(const QString&)> m_output;
    std::function<void(int)> m_exit;
    std::function<void()> m_afterRetirement;
    std::optional<int> m_exitStatus;
    bool m_retired = false;
    std::shared_ptr<CuaDaemonProcess> m_keepAlive;  // while retiring
};

}  // namespace qm
