#pragma once

#include <expected>

#include <QPoint>
#include <QString>

#include "Platform/DesktopError.h"

namespace qm {

enum class PointerButton { left, right };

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

// Synthetic input to whatever application is in front. Key codes are Mac virtual
// key codes and modifiers a Mac modifier mask, as for GlobalHotKeys (Return is 36).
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
};

}  // namespace qm
