#pragma once

#include <QStringList>

// Whether a tool batch keeps the semantic app planner of the current task alive.
namespace qm::SemanticAppPlannerLifetimePolicy {

// True when some internal tool name of the batch acts on applications or the screen.
bool batchKeepsAppPlanner(const QStringList& resolvedToolNames);

}  // namespace qm::SemanticAppPlannerLifetimePolicy
