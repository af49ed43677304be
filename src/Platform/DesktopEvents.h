#pragma once

#include <expected>

#include <QPoint>
#include <QString>

#include "Platform/DesktopError.h"

namespace qm {

enum class PointerButton { left, right };

// Whether a pointer event aimed at one process went out. X11 cannot address an event
// to a process: the server gives it to the window under the pointer, so an event is
// posted only while a window of the target process is the topmost one at its point.
enum class PointerDelivery { posted, notPosted };

// Counts of the user's own input events since the desktop layer started; synthetic
// input is not counted. Two snapshots are equal when nothing happened between them.
struct UserInteractionSnapshot {
    quint32 keyDown = 0;
    quint32 flagsChanged = 0;  // a modifier pressed or released
    quint32 leftMouseDown = 0;
    quint32 rightMouseDown = 0;
    quint32 otherMouseDown = 0;
    quint32 scrollWheel = 0;

    friend bool operator==(const UserInteractionSnapshot&, const UserInteractionSnapshot&) = default;
};

// Synthetic input to whatever application is in front. Key codes and modifiers are
// those GlobalHotKeys takes (Return is 36).
// Any thread.
class DesktopEvents {
public:
    virtual ~DesktopEvents();

    // One key down and up with the modifiers held.
    virtual std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) = 0;
    // The text as Unicode key events, in chunks; never presses Return on its own. With
    // an expected process, the active window must belong to it before each chunk: the
    // count of UTF-16 units posted falls short of the text when it stopped there.
    virtual std::expected<qsizetype, DesktopError> postText(const QString& text, qint64 expectedPid = 0) = 0;
    // A button down and up at a global point.
    virtual std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) = 0;
    // Whether the user physically holds a modifier key now.
    virtual std::expected<bool, DesktopError> modifiersHeld() = 0;
    virtual std::expected<UserInteractionSnapshot, DesktopError> userInteraction() = 0;

    // Pointer input aimed at the process `pid` at a global point: each moves the pointer
    // there first and sends nothing (`notPosted`) unless a window of `pid` is topmost at
    // the point. A pid below 1 is invalidArgument. A layer that cannot send pointer
    // input says notSupported.
    virtual std::expected<PointerDelivery, DesktopError> postPointerMove(QPoint point, qint64 pid);
    virtual std::expected<PointerDelivery, DesktopError> postButtonDown(QPoint point, PointerButton button, qint64 pid);
    // The release goes where the press went (the server holds the pointer for the
    // pressed window), so it is never refused: a press is never left held.
    virtual std::expected<void, DesktopError> postButtonUp(QPoint point, PointerButton button);
    // The wheel turned at the point: positive lines scroll up (vertical) or left
    // (horizontal), negative down or right.
    virtual std::expected<PointerDelivery, DesktopError> postScrollWheel(QPoint point, int verticalLines,
                                                                         int horizontalLines, qint64 pid);
    // Puts the pointer at a global point without a click, as the user's pointer
    // would be put back after an event.
    virtual std::expected<void, DesktopError> warpPointer(QPoint point);
};

}  // namespace qm
