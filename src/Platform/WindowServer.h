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

// The desktop's window list. Blocking but short; any thread.
class WindowServer {
public:
    virtual ~WindowServer();

    // Every top-level window, front to back.
    virtual std::expected<QList<DesktopWindow>, DesktopError> windows() = 0;
    // The window that has the keyboard focus; none when no window has it.
    virtual std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() = 0;
};

}  // namespace qm
