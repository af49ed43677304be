#pragma once

#include <memory>

#include <QString>

#include "Platform/RunningApplications.h"

namespace qm {

class ApplicationCatalog;
class WindowServer;

// This user's processes under /proc whose program is an installed application's
// executable, with the frontmost one and activation taken from the window list. With a
// display, only this desktop session's: a process with a window on it, or whose DISPLAY
// names it; another display's applications are another session's. On Wayland (a window list
// that is the accessibility bus's) the same holds of the compositor: a process with a window
// on the session's bus, or whose WAYLAND_DISPLAY names this session's compositor.
// /proc files are read without following links and capped. Any thread.
class ProcRunningApplications final : public RunningApplications {
public:
    ProcRunningApplications(std::shared_ptr<ApplicationCatalog> catalog, std::shared_ptr<WindowServer> windows,
                            QString processRoot = QStringLiteral("/proc"));

    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override;
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override;
    std::expected<void, DesktopError> activate(qint64 pid) override;
    // SIGTERM, and only to an application this user runs.
    std::expected<void, DesktopError> quit(qint64 pid) override;
    // SIGKILL through a pidfd opened before the check, so a reused pid is never hit.
    std::expected<void, DesktopError> forceQuit(qint64 pid) override;
    // Signal 0 reaches it and it is not a zombie.
    bool isAlive(qint64 pid) override;

private:
    std::shared_ptr<ApplicationCatalog> m_catalog;
    std::shared_ptr<WindowServer> m_windows;
    QString m_processRoot;
};

}  // namespace qm
