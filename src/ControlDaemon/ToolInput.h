#pragma once

#include <optional>

#include <QJsonObject>
#include <QPoint>

#include "ControlDaemon/ToolContext.h"
#include "Platform/DesktopEvents.h"

// Synthetic input aimed at one process's window: brought to the front and checked before
// every event, so nothing lands in another app.
namespace qm::ControlDaemon::ToolInput {

// Raises the window (else the process's front window) and waits briefly until the active
// window is the process's; none when it is, else the refusal to give (nothing was sent).
// Where no window can be raised, a window not already active is refused at once.
std::optional<QJsonObject> bringToFront(ToolContext& context, qint64 pid, std::optional<quint64> window);
// Whether the active window belongs to the process right now.
bool isInFront(ToolContext& context, qint64 pid);

// A press and release at a global point, `count` times; none when delivered, else the refusal or failure.
std::optional<QJsonObject> click(ToolContext& context, qint64 pid, QPoint point, PointerButton button, int count);

// The refusal of input on a desktop that can neither raise the target's window nor report
// it active (Wayland): nothing was sent.
QJsonObject waylandKeysRefused();
// The refusal of input whose target was not in front.
QJsonObject notInFront();

// The stored key code and modifier mask of a chord ("ctrl+shift+k"; "cmd" is Ctrl here); none
// when it names no key this desktop can press.
struct Chord {
    quint32 keyCode = 0;
    quint32 modifiers = 0;
};
std::optional<Chord> chord(const QString& combination);

}  // namespace qm::ControlDaemon::ToolInput
