#pragma once

#include <QString>

#include "Platform/WindowServer.h"

namespace qm {

// The window list of an X display through the window manager's EWMH properties
// (_NET_CLIENT_LIST_STACKING, _NET_ACTIVE_WINDOW, _NET_WM_PID, _NET_WM_NAME). With no
// window manager to keep them, the stacking order of the root's children and the
// input focus stand in. Each call opens a connection of its own, so any thread
// may call. A Wayland session or a missing display is reported, never guessed at.
class X11WindowServer final : public WindowServer {
public:
    struct Environment {
        QString display;         // $DISPLAY
        QString waylandDisplay;  // $WAYLAND_DISPLAY
        QString sessionType;     // $XDG_SESSION_TYPE

        static Environment fromProcess();
        // A Wayland session, with Xwayland or without: its X display shows only the few X
        // clients, never the desktop.
        bool isWaylandSession() const;
    };

    explicit X11WindowServer(Environment environment = Environment::fromProcess());

    // The display this server reads ($DISPLAY as given); empty when there is none.
    const QString& display() const { return m_environment.display; }

    std::expected<QList<DesktopWindow>, DesktopError> windows() override;
    std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() override;

    // Through EWMH: _NET_WORKAREA of the current desktop, _NET_FRAME_EXTENTS,
    // _NET_MOVERESIZE_WINDOW, iconifying and _NET_WM_STATE; with no window manager the
    // window is configured or mapped directly. Each change waits at most a second
    // for the window manager to apply it.
    std::expected<QRect, DesktopError> workArea() override;
    std::expected<WindowPlacement, DesktopError> placement(quint64 window) override;
    std::expected<void, DesktopError> setFrame(quint64 window, QRect frame) override;
    std::expected<void, DesktopError> setMinimized(quint64 window, bool minimized) override;
    std::expected<void, DesktopError> setFullscreen(quint64 window, bool fullscreen) override;

    // Whether a window manager runs on the display (it names itself on the root window).
    bool hasWindowManager();
    // Asks the window manager to raise and focus the window (raises and focuses
    // it directly when no window manager runs).
    std::expected<void, DesktopError> requestActivation(quint64 window) override;

private:
    Environment m_environment;
};

}  // namespace qm
