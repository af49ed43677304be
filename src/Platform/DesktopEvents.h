#pragma once

#include <expected>

#include <QPoint>
#include <QString>

#include "Platform/DesktopError.h"

namespace qm {

enum class PointerButton { left, right };

// Synthetic input to whatever application is in front. Key codes are Mac virtual
// key codes and modifiers a Mac modifier mask, as for GlobalHotKeys (Return is 36).
// Any thread.
class DesktopEvents {
public:
    virtual ~DesktopEvents();

    // One key down and up with the modifiers held.
    virtual std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) = 0;
    // The text as Unicode key events; never presses Return on its own.
    virtual std::expected<void, DesktopError> postText(const QString& text) = 0;
    // A button down and up at a global point.
    virtual std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) = 0;
};

}  // namespace qm
