#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "ControlDaemon/ToolContext.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

// Who a call's arguments name, and the applications never read or controlled.
namespace qm::ControlDaemon::ToolTargets {

// The running application of the process; none when it is not listed.
std::optional<RunningApplication> applicationOf(ToolContext& context, qint64 pid);
// The top-level window with that id; none when it is not listed.
std::optional<DesktopWindow> windowWithId(ToolContext& context, quint64 window);
// The process the arguments name: "pid", else the owner of "window_id", else of "element_token".
std::optional<qint64> processOf(ToolContext& context, const QJsonObject& args);
// Every process the arguments name, through any of those: each is held to the protected rule.
QList<qint64> processesNamed(ToolContext& context, const QJsonObject& args);

// Whether the process may never be read or controlled: this program, Quillmere, terminals,
// keyrings and password managers, settings, authentication prompts and screen lockers.
bool isProtectedProcess(ToolContext& context, qint64 pid);
// The same for an application named by its desktop id (or its entry's name).
bool isProtectedApplicationNamed(ToolContext& context, const QString& application);

// The refusal of a protected target, in the daemon's refusal shape.
QJsonObject protectedRefusal();

}  // namespace qm::ControlDaemon::ToolTargets
