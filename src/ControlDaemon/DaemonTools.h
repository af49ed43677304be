#pragma once

#include <memory>
#include <optional>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "Platform/DesktopServices.h"

namespace qm::ControlDaemon {

// What one call reads or acts on, as its arguments name it: what the session policy and
// the protected-application rule look at before the call runs.
struct CallTarget {
    // The process the call names ("pid"), or that owns the window ("window_id") or the
    // element ("element_token") it names; none for a call without a target.
    std::optional<qint64> pid;
    // The desktop id of that process's application ("org.gnome.Calculator"); none when it
    // has none or it is unknown.
    std::optional<QString> applicationId;
    // An application named by its id or name rather than by a process (launch_app).
    std::optional<QString> namedApplication;
    // The call captures or reads the whole display rather than one window.
    bool wholeDisplay = false;
    // Files the call would write ("screenshot_out_file" and the like), as given.
    QStringList writtenFiles;
};

// The control daemon's tools over a desktop: the real one in the daemon, a simulated one
// in tests. Each call blocks and is bounded in time; the caller runs one call at a time.
class DaemonTools {
public:
    explicit DaemonTools(DesktopServices desktop);
    ~DaemonTools();
    DaemonTools(const DaemonTools&) = delete;
    DaemonTools& operator=(const DaemonTools&) = delete;

    // Every tool name the daemon answers: the driver vocabulary's, in its order.
    static const QStringList& toolNames();
    // The tools this system can do; every other name answers the tool error
    // "<tool> is not available on this system.".
    static const QStringList& availableTools();

    CallTarget target(const QString& tool, const QJsonObject& args);
    // Runs the tool: a tool result {"isError", "content", "structuredContent" when it has one}.
    QJsonObject call(const QString& tool, const QJsonObject& args);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qm::ControlDaemon
