#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "Agents/Kinds/AgentKind.h"

namespace qm {

class CanvasStore;
class ErrorCenter;

// Opens an agent card the user asked for by hand: finds the agent's program and adds
// the card in the active workspace's folder, or says in a toast why it could not.
namespace ManualTerminalAgentInstallCoordinator {

inline constexpr auto notInstalledToastSeconds = 6;
inline constexpr auto failureToastSeconds = 9;

// Main thread. `directory` counts only when no workspace is active.
QCoro::Task<> open(AgentKind agent, std::optional<QString> directory, std::optional<QString> title, CanvasStore& canvas,
                   ErrorCenter& errors);

}  // namespace ManualTerminalAgentInstallCoordinator

}  // namespace qm
