#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

class QThread;

#include "Foundation/Runtime/Clock.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm {

// Which application is in front, and a report each time another one comes to the
// front. Main thread only: reports arrive on it.
class FrontmostAppMonitor : public QObject {
    Q_OBJECT

public:
    explicit FrontmostAppMonitor(QObject* parent = nullptr) : QObject(parent) {}
    ~FrontmostAppMonitor() override;

    virtual std::optional<RunningApplication> frontmost() = 0;

Q_SIGNALS:
    // Each newly frontmost application (never the same one twice in a row).
    void activated(const qm::RunningApplication& application);
};

// Watches the desktop's frontmost application by polling the active window once a
// second: on X11 the window named by the root's _NET_ACTIVE_WINDOW and the process
// in its _NET_WM_PID. The running applications are read only when that process
// changes. Without a display it reports nothing. A window list that does not answer at
// once (the accessibility bus's, on Wayland) is read on a thread of the monitor's own,
// never on the main thread: frontmost() then gives the last poll's answer, none before
// the first one has come.
class PollingFrontmostAppMonitor final : public FrontmostAppMonitor {
public:
    static constexpr Nanoseconds pollInterval = std::chrono::seconds(1);

    PollingFrontmostAppMonitor(std::shared_ptr<WindowServer> windows, std::shared_ptr<RunningApplications> running,
                               Clock& clock);
    ~PollingFrontmostAppMonitor() override;

    std::optional<RunningApplication> frontmost() override;

private:
    // One look at the desktop: the active window's process as the poll reports it, and the
    // frontmost application as frontmost() gives it.
    struct Reading {
        std::optional<qint64> activePid;
        std::optional<RunningApplication> front;
    };
    static Reading read(WindowServer* windows, RunningApplications* running);
    static std::optional<RunningApplication> application(RunningApplications* running, qint64 pid);

    void poll();
    void take(const Reading& reading);

    std::shared_ptr<WindowServer> m_windows;
    std::shared_ptr<RunningApplications> m_running;
    ScopedTimer m_timer;
    std::optional<qint64> m_lastPid;
    // Off the main thread: the thread the reads run on, and the last one's answer.
    std::unique_ptr<QThread> m_thread;
    QObject* m_reader = nullptr;  // lives on m_thread
    bool m_reading = false;
    bool m_read = false;
    std::optional<RunningApplication> m_front;
};

}  // namespace qm
