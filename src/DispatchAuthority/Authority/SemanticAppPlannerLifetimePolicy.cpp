#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"

#include <algorithm>

#include "Core/Tools/ToolName.h"

namespace qm::SemanticAppPlannerLifetimePolicy {

namespace {

bool keepsAppPlanner(ToolName tool) { return toolRow(tool).has(ToolTrait::appPlannerStep); }

}  // namespace

bool batchKeepsAppPlanner(const QStringList& resolvedToolNames) {
    return std::ranges::any_of(resolvedToolNames, [](const QString& name) {
        const auto tool = toolName(name);
        return tool && keepsAppPlanner(*tool);
    });
}

bool shouldCancelAfterTrustedTool(std::optional<ToolName> tool) { return !tool || !keepsAppPlanner(*tool); }

}  // namespace qm::SemanticAppPlannerLifetimePolicy
