#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include "Platform/DesktopEvents.h"
#include "Platform/Linux/X11WindowServer.h"

namespace qm {

class X11Connection;

// Synthetic input through the XTEST extension, on a connection of its own that one
// call at a time holds. Text goes the way a keyboard types it: each character on a
// key that types it (with Shift when it needs it), or on a spare key code that has
// no symbol, given the character's keysym for the moment and cleared after. The
// application reads a changed mapping from the server when it sees the change, so
// around each remapping the application in front is pinged (_NET_WM_PING), as a
// window manager does, and answers only once it has read everything sent before;
// one that takes no pings gets a short pause. The user's own input is counted from
// XInput 2 raw events on another connection and thread, leaving out those of the
// XTEST devices (ours, or another program's). Pointer input for a process goes out
// under a server grab that holds off every other client from the check that the
// process's window is topmost at the point until the event is delivered.
class XTestDesktopEvents final : public DesktopEvents {
public:
    using Environment = X11WindowServer::Environment;

    // Text goes in chunks of this many UTF-16 units, with the server caught up between them.
    static constexpr qsizetype chunkSize = 16;

    // The XTEST layer when the display has the extension; otherwise the one that says
    // why nothing can be sent (no display, a Wayland session, no XTEST).
    static std::shared_ptr<DesktopEvents> forEnvironment(Environment environment = Environment::fromProcess());
    static std::expected<std::unique_ptr<XTestDesktopEvents>, DesktopError> connect(
        Environment environment = Environment::fromProcess());
    ~XTestDesktopEvents() override;

    std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) override;
    // Refuses (invalidArgument, nothing sent) a text with a carriage return, another
    // control character than a line break or a tab, or half a surrogate pair. Falls
    // short when no key could be found for a character.
    std::expected<qsizetype, DesktopError> postText(const QString& text, qint64 expectedPid = 0) override;
    std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) override;
    // The server's key state, which also holds keys another program's XTEST presses hold.
    std::expected<bool, DesktopError> modifiersHeld() override;
    // notSupported when the server has no XInput 2.2.
    std::expected<UserInteractionSnapshot, DesktopError> userInteraction() override;
    std::expected<PointerDelivery, DesktopError> postPointerMove(QPoint point, qint64 pid) override;
    std::expected<PointerDelivery, DesktopError> postButtonDown(QPoint point, PointerButton button,
                                                                qint64 pid) override;
    std::expected<void, DesktopError> postButtonUp(QPoint point, PointerButton button) override;
    // Toolkits scroll three lines a wheel notch: one notch per three lines, rounded up.
    std::expected<PointerDelivery, DesktopError> postScrollWheel(QPoint point, int verticalLines, int horizontalLines,
                                                                 qint64 pid) override;
    std::expected<void, DesktopError> warpPointer(QPoint point) override;

    // The notches of the wheel buttons (4 up, 5 down, 6 left, 7 right) for a turn, in
    // the order they are sent: vertical first.
    static QList<std::pair<unsigned int, int>> wheelNotches(int verticalLines, int horizontalLines);

    // Where each chunk of `text` ends: at most `size` units, never between the two
    // halves of a surrogate pair (a chunk holds at least one whole character).
    static QList<qsizetype> chunkEnds(QStringView text, qsizetype size);
    // Whether an input device is one of the XTEST devices the server gives each master.
    static bool isSyntheticDevice(QByteArrayView name);

    // One raw event as XInput 2 reports it, and whether it is the user's.
    struct RawInput {
        enum class Kind { keyPress, keyRelease, buttonPress };
        Kind kind;
        int detail;     // the key code or button
        bool modifier;  // the key is a modifier's
    };
    // Counts the event into `counts` as the user's: modifiers as flags changed (pressed
    // and released), other keys when pressed, buttons 1 and 3, the wheel (4 to 7) and
    // the other buttons.
    static void count(UserInteractionSnapshot& counts, const RawInput& input);

private:
    class RawInputCounter;

    XTestDesktopEvents(Environment environment, std::unique_ptr<X11Connection> connection);
    // Runs `post` (on the connection, its lock held) under a server grab when a window of `pid` is topmost at the
    // point.
    std::expected<PointerDelivery, DesktopError> postToProcess(QPoint point, qint64 pid,
                                                               const std::function<void()>& post);

    Environment m_environment;
    X11WindowServer m_windows;
    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<RawInputCounter> m_counter;
};

}  // namespace qm
