#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QString>

#include "Platform/AccessibilityClient.h"
#include "Platform/DesktopServices.h"

namespace qm {

// What the control of other applications works with: the desktop layer, this process
// (never a target) and how to wait.
struct AXControlServices {
    DesktopServices desktop;
    // This application's process, never a target.
    qint64 ownPid = 0;
    // Waits on the calling thread; tests move a clock of their own.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The application in front, never this one.
struct AXFrontmostApplication {
    qint64 pid = 0;
    QString name;
    QString identifier;
};

// The desktop reads that the listing and the typing of other applications' controls share:
// the application in front, a focused window's tree and one element, each refusing our own
// process, and the injected waits. Holds no state of its own beyond the services; members
// block on the desktop calls. Copyable; thread-safe.
class AXDesktopAccess {
public:
    // Fills a missing sleep or clock with the real one.
    explicit AXDesktopAccess(AXControlServices services);

    const DesktopServices& desktop() const { return m_services.desktop; }
    qint64 ownPid() const { return m_services.ownPid; }

    std::optional<AXFrontmostApplication> frontmostApplication() const;
    // Whether the desktop keeps every window where its compositor put it (Wayland): no one
    // raises another's window, and a control is reached through its own action wherever it is.
    bool windowsStayWhereTheyAre() const;
    // The application a binding to `pid` is judged against: the one in front, or where windows
    // stay where they are, `pid` itself while it runs with a window on the screen.
    std::optional<AXFrontmostApplication> frontmostFor(qint64 pid) const;
    // The focused window of `pid`; none for our own process or when it cannot be read.
    std::optional<AccessibilityWindowTree> windowTree(qint64 pid, AccessibilityTreeLimits limits = {}) const;
    std::optional<AccessibilityElement> read(AccessibilityElementId element) const;
    void pause(std::chrono::milliseconds duration) const { m_services.sleep(duration); }
    std::chrono::steady_clock::time_point now() const { return m_services.now(); }

private:
    AXControlServices m_services;
};

}  // namespace qm
