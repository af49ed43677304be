#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"

// Whether a tool batch keeps the semantic app planner of the current task alive.
namespace qm::SemanticAppPlannerLifetimePolicy {

// True when some internal tool name of the batch acts on applications or the screen.
bool batchKeepsAppPlanner(const QStringList& resolvedToolNames);
// A trusted call of any other tool ends a local app delivery of its turn; the app planner's
// own tools leave it running.
bool shouldCancelAfterTrustedTool(std::optional<ToolName> tool);

}  // namespace qm::SemanticAppPlannerLifetimePolicy
