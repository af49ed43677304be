#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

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
// changes. Without a display it reports nothing.
class PollingFrontmostAppMonitor final : public FrontmostAppMonitor {
public:
    static constexpr Nanoseconds pollInterval = std::chrono::seconds(1);

    PollingFrontmostAppMonitor(std::shared_ptr<WindowServer> windows, std::shared_ptr<RunningApplications> running,
                               Clock& clock);
    ~PollingFrontmostAppMonitor() override;

    std::optional<RunningApplication> frontmost() override;

private:
    void poll();
    std::optional<qint64> activePid();
    std::optional<RunningApplication> application(qint64 pid);

    std::shared_ptr<WindowServer> m_windows;
    std::shared_ptr<RunningApplications> m_running;
    ScopedTimer m_timer;
    std::optional<qint64> m_lastPid;
};

}  // namespace qm
