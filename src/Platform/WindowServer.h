#pragma once

#include <expected>
#include <optional>

#include <QList>
#include <QRect>
#include <QString>

#include "Platform/DesktopError.h"

namespace qm {

// One top-level window of any application.
struct DesktopWindow {
    quint64 id = 0;
    qint64 ownerPid = 0;  // 0 when the owner did not say
    QString ownerName;
    // As the application set it, without control or bidirectional characters.
    QString title;
    QRect frame;    // global coordinates, top-left origin
    int layer = 0;  // 0 for ordinary application windows
    bool onScreen = false;

    friend bool operator==(const DesktopWindow&, const DesktopWindow&) = default;
};

// Where a window is and what state the window manager keeps it in.
struct WindowPlacement {
    QRect frame;  // the outer frame, decorations included, global coordinates
    bool minimized = false;
    bool fullscreen = false;

    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// The desktop's window list. Blocking but short; any thread.
class WindowServer {
public:
    virtual ~WindowServer();

    // Every top-level window, front to back.
    virtual std::expected<QList<DesktopWindow>, DesktopError> windows() = 0;
    // The window that has the keyboard focus; none when no window has it.
    virtual std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() = 0;

    // Moving and resizing. Each change returns once the window manager has applied
    // it or a short bounded wait is over; the caller reads the result back. A desktop
    // that cannot do these answers `notSupported`.
    // The area windows may fill: the screen without panels and docks.
    virtual std::expected<QRect, DesktopError> workArea();
    virtual std::expected<WindowPlacement, DesktopError> placement(quint64 window);
    // `frame` is the outer frame, decorations included.
    virtual std::expected<void, DesktopError> setFrame(quint64 window, QRect frame);
    virtual std::expected<void, DesktopError> setMinimized(quint64 window, bool minimized);
    virtual std::expected<void, DesktopError> setFullscreen(quint64 window, bool fullscreen);
    // Asks for the window to be raised and given the keyboard; the caller checks the active
    // window after. A desktop that lets no one ask answers `notSupported`.
    virtual std::expected<void, DesktopError> requestActivation(quint64 window);
    // Whether another application's window can be brought to the front here: a desktop where
    // none can (Wayland) verifies input for a named app only while its window is reported active.
    virtual bool raisesWindows() const { return true; }
    // Whether the list answers at once: one read over the accessibility bus walks every
    // application and may take seconds, which no main thread may wait on.
    virtual bool answersAtOnce() const { return true; }
};

}  // namespace qm
