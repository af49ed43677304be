#pragma once

#include <expected>
#include <optional>

#include <QList>
#include <QString>

#include "Platform/DesktopError.h"

namespace qm {

struct RunningApplication {
    qint64 pid = 0;
    // The desktop entry id when the process is an installed application; else empty.
    QString id;
    QString name;
    QString executable;
    bool active = false;  // owns the window with the keyboard focus

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// This user's running applications. Blocking but short; any thread.
class RunningApplications {
public:
    virtual ~RunningApplications();

    virtual std::expected<QList<RunningApplication>, DesktopError> runningApplications() = 0;
    // The application that owns the window with the keyboard focus; none without one.
    virtual std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() = 0;
    // Asks for the application's front window to be raised and focused.
    virtual std::expected<void, DesktopError> activate(qint64 pid) = 0;
    // Asks the application to quit, as closing it would; it may still save or refuse.
    virtual std::expected<void, DesktopError> quit(qint64 pid) = 0;
    // Ends the application at once, unsaved work lost; `notSupported` where it cannot.
    virtual std::expected<void, DesktopError> forceQuit(qint64 pid);
    // Whether the process still runs, listed or not (a launcher whose program the
    // catalogue does not name); by default, whether it is listed.
    virtual bool isAlive(qint64 pid);
};

}  // namespace qm
