#include "DispatchAuthority/Authority/ComputerUseWorkflowOwnershipPolicy.h"

#include <QList>

namespace qm {

namespace {

// Any routing text, layout or submission means the words carry a payload for the
// application, which is a delivery, not a step of the workflow.
bool isPlainWorkflowProposal(const AppDeliverySemanticProposal& proposal, QStringView operation,
                             const SemanticAppDeliveryTarget& target) {
    // An empty key names no target, even one whose own key is empty.
    return proposal.operation == operation && proposal.confidence == u"high" && !proposal.targetKey.isEmpty() &&
           proposal.targetKey == target.key && proposal.submitMode == u"none" && proposal.routingPrefix.isEmpty() &&
           proposal.routingSuffix.isEmpty() && proposal.leadingLayout == u"unchanged" &&
           proposal.trailingLayout == u"unchanged";
}

bool names(const QString& text, const SemanticAppDeliveryTarget& target) {
    return !SemanticAppDeliveryPolicy::exactlyMentionedTargets(text, {target}).isEmpty();
}

}  // namespace

namespace ComputerUseWorkflowStatusPolicy {

bool owns(const AppDeliverySemanticProposal& proposal, const SemanticAppDeliveryTarget& target) {
    return isPlainWorkflowProposal(proposal, u"workflow_status", target);
}

}  // namespace ComputerUseWorkflowStatusPolicy

namespace ComputerUseWorkflowContinuationPolicy {

bool owns(const AppDeliverySemanticProposal& proposal, const SemanticAppDeliveryTarget& target) {
    return isPlainWorkflowProposal(proposal, u"continue_workflow", target);
}

}  // namespace ComputerUseWorkflowContinuationPolicy

namespace ComputerUseWorkflowOwnershipPolicy {

bool owns(const AppDeliverySemanticProposal& proposal, const QString& utterance,
          const SemanticAppDeliveryTarget& target, bool allowsImplicitCurrentTarget) {
    if (!isPlainWorkflowProposal(proposal, u"workflow", target)) return false;
    return allowsImplicitCurrentTarget || names(utterance, target);
}

bool providerCallIsAllowed(std::optional<ToolName> resolvedTool, const std::optional<QString>& targetName,
                           const SemanticAppDeliveryTarget& ownedTarget, bool taskIsActive,
                           bool boundConfirmationResponse) {
    if (!resolvedTool) return false;
    const ToolName tool = *resolvedTool;
    if (tool == ToolName::resolveVoiceConfirmation) return boundConfirmationResponse;
    if (tool == ToolName::computerDriver || tool == ToolName::delegateComputerUse) return true;
    if (taskIsActive) return toolRow(tool).has(ToolTrait::computerUseTaskStep);
    // With no task running, the model may only look at or bring up the owned application.
    if (tool != ToolName::listScreenElements && tool != ToolName::openApp) return false;
    if (!targetName) return false;
    const QString named = targetName->trimmed();
    return !named.isEmpty() && names(named, ownedTarget);
}

}  // namespace ComputerUseWorkflowOwnershipPolicy

}  // namespace qm
