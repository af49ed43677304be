#include "ControlDaemon/ToolInput.h"

#include <chrono>
#include <thread>
#include <utility>

#include <QDeadlineTimer>

#include "ControlDaemon/ToolResults.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/Linux/X11KeyMapping.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm::ControlDaemon::ToolInput {
namespace {

// How long a raised window is awaited, and how often the active window is asked.
constexpr std::chrono::milliseconds kRaiseAwaited{1500};
constexpr std::chrono::milliseconds kRaisePoll{20};

// Modifier mask bits, as the desktop events take them.
constexpr quint32 kShiftMask = 0x200;
constexpr quint32 kAltMask = 0x800;
constexpr quint32 kControlMask = 0x1000;

// Stored key codes of the named keys.
constexpr std::pair<const char*, quint32> kNamedKeys[] = {
    {"return", 36}, {"tab", 48},  {"space", 49}, {"delete", 51}, {"escape", 53},  {"left", 123},     {"right", 124},
    {"down", 125},  {"up", 126},  {"home", 115}, {"end", 119},   {"pageup", 116}, {"pagedown", 121}, {"f1", 122},
    {"f2", 120},    {"f3", 99},   {"f4", 118},   {"f5", 96},     {"f6", 97},      {"f7", 98},        {"f8", 100},
    {"f9", 101},    {"f10", 109}, {"f11", 103},  {"f12", 111},
};

void requestFront(ToolContext& context, qint64 pid, std::optional<quint64> window) {
    if (window && context.desktop.windows && context.desktop.windows->requestActivation(*window)) return;
    if (context.desktop.accessibility && context.desktop.accessibility->raiseWindow(pid)) return;
    if (context.desktop.running) (void)context.desktop.running->activate(pid);
}

}  // namespace

bool isInFront(ToolContext& context, qint64 pid) {
    if (!context.desktop.windows) return false;
    const auto active = context.desktop.windows->activeWindow();
    return active && *active && (*active)->ownerPid == pid;
}

QJsonObject waylandKeysRefused() {
    return ToolResults::refused(
        QString::fromLatin1(ComputerControlPolicy::waylandInputRefusalCode),
        QStringLiteral("This is a Wayland session: GNOME does not say which window has the keyboard and lets no app "
                       "bring another's window to the front, so Quillmere cannot make sure a key or click reaches "
                       "that app and sent nothing. Its controls can still be pressed through their own "
                       "accessibility actions, and text typed into an editor's own text."));
}

QJsonObject notInFront() {
    return ToolResults::refused("target_not_frontmost",
                                QStringLiteral("The app's window could not be brought to the front, so nothing was "
                                               "sent."));
}

std::optional<QJsonObject> bringToFront(ToolContext& context, qint64 pid, std::optional<quint64> window) {
    if (!context.desktop.windows || !context.desktop.events)
        return ToolResults::desktopFailure(DesktopError::notSupported);
    if (const auto active = context.desktop.windows->activeWindow(); !active) {
        return ToolResults::desktopFailure(active.error());
    } else if (*active && (*active)->ownerPid == pid && (!window || (*active)->id == *window)) {
        return std::nullopt;
    }
    // Nothing here could bring it forward, nor say it came: refuse now rather than wait.
    if (!context.desktop.windows->raisesWindows()) return waylandKeysRefused();
    requestFront(context, pid, window);
    const QDeadlineTimer deadline(kRaiseAwaited);
    while (!isInFront(context, pid)) {
        if (deadline.hasExpired()) return notInFront();
        std::this_thread::sleep_for(kRaisePoll);
    }
    return std::nullopt;
}

std::optional<QJsonObject> click(ToolContext& context, qint64 pid, QPoint point, PointerButton button, int count) {
    if (const auto refused = bringToFront(context, pid, std::nullopt)) return refused;
    DesktopEvents& events = *context.desktop.events;
    for (int i = 0; i < count; ++i) {
        // The press goes out only while the process's window is topmost at the point.
        const auto down = events.postButtonDown(point, button, pid);
        if (!down) return ToolResults::desktopFailure(down.error());
        if (*down == PointerDelivery::notPosted) return notInFront();
        if (const auto up = events.postButtonUp(point, button); !up) return ToolResults::desktopFailure(up.error());
    }
    return std::nullopt;
}

std::optional<Chord> chord(const QString& combination) {
    const auto shortcut = ComputerControlPolicy::canonicalShortcut(combination);
    if (!shortcut) return std::nullopt;
    Chord chord;
    if (shortcut->modifiers.contains(QStringLiteral("ctrl"))) chord.modifiers |= kControlMask;
    if (shortcut->modifiers.contains(QStringLiteral("shift"))) chord.modifiers |= kShiftMask;
    if (shortcut->modifiers.contains(QStringLiteral("opt"))) chord.modifiers |= kAltMask;
    for (const auto& [name, code] : kNamedKeys) {
        if (shortcut->key == QLatin1String(name)) {
            chord.keyCode = code;
            return chord;
        }
    }
    if (shortcut->key.size() != 1) return std::nullopt;
    // A printable ASCII character is its own keysym.
    const auto code = X11KeyMapping::keyCode(shortcut->key.at(0).unicode());
    if (!code) return std::nullopt;
    chord.keyCode = *code;
    return chord;
}

}  // namespace qm::ControlDaemon::ToolInput
