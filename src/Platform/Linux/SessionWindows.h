#pragma once

#include <memory>

#include <QDBusConnection>

namespace qm {

class AtSpiAccessibilityClient;
class WindowServer;

// The accessibility client and the window list of this process's desktop session. On X11 the
// window manager's list places and raises windows and tells the client which one is active;
// on Wayland the compositor lists no one's windows to others, so the accessibility bus's own
// list stands in and the client finds the active window by its ACTIVE state.
struct SessionWindows {
    std::shared_ptr<AtSpiAccessibilityClient> accessibility;
    std::shared_ptr<WindowServer> windows;

    static SessionWindows forProcess(QDBusConnection bus = QDBusConnection::sessionBus());
};

}  // namespace qm
