#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"

#include <algorithm>

#include "Core/Tools/ToolName.h"

namespace qm::SemanticAppPlannerLifetimePolicy {

namespace {

bool keepsAppPlanner(ToolName tool) {
    switch (tool) {
    case ToolName::openApp:
    case ToolName::deliverAppPrompt:
    case ToolName::typeText:
    case ToolName::pressKeys:
    case ToolName::listScreenElements:
    case ToolName::clickElement:
    case ToolName::clickElementSequence:
    case ToolName::clickScreenPoint:
    case ToolName::scrollScreenElements:
    case ToolName::finishComputerUse:
    case ToolName::computerDriver: return true;
    default: return false;
    }
}

}  // namespace

bool batchKeepsAppPlanner(const QStringList& resolvedToolNames) {
    return std::ranges::any_of(resolvedToolNames, [](const QString& name) {
        const auto tool = toolName(name);
        return tool && keepsAppPlanner(*tool);
    });
}

bool shouldCancelAfterTrustedTool(const QString& resolvedToolName) {
    const auto tool = toolName(resolvedToolName);
    return !tool || !keepsAppPlanner(*tool);
}

}  // namespace qm::SemanticAppPlannerLifetimePolicy
