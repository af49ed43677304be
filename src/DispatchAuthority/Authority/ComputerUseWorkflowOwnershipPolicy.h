#pragma once

#include <optional>

#include <QString>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"

// What belongs to the multi-step computer-use task that the voice session owns in
// another application: a new utterance the cognition service classified, or a call of
// the voice model. A proposal belongs only when it is a plain workflow proposal for the
// owned target: "high" confidence, that target's key, submit mode "none", no routing
// text and unchanged layouts. Pure; any thread.
namespace qm {

// The utterance asks how the owned workflow is going: progress is reported, nothing acts.
namespace ComputerUseWorkflowStatusPolicy {

bool owns(const AppDeliverySemanticProposal& proposal, const SemanticAppDeliveryTarget& target);

}  // namespace ComputerUseWorkflowStatusPolicy

// The utterance continues, retries or restates the goal the owned workflow still misses:
// it resumes from the steps already done.
namespace ComputerUseWorkflowContinuationPolicy {

bool owns(const AppDeliverySemanticProposal& proposal, const SemanticAppDeliveryTarget& target);

}  // namespace ComputerUseWorkflowContinuationPolicy

namespace ComputerUseWorkflowOwnershipPolicy {

// The utterance asks for an operation on the target's interface that a computer-use
// workflow may carry out. `allowsImplicitCurrentTarget`: the caller offered the target as
// the current application, which the user may mean without naming it; otherwise the
// utterance must name it.
bool owns(const AppDeliverySemanticProposal& proposal, const QString& utterance,
          const SemanticAppDeliveryTarget& target, bool allowsImplicitCurrentTarget);

// Whether a call of the voice model may run while a workflow owns `ownedTarget`; a call
// that may not is refused without effect. `resolvedTool`: the internal tool once the
// facade was resolved, none for a name that is no tool. `targetName`: the application
// the call names, none when it names none. `taskIsActive`: the computer-control driver
// still runs a task for this conversation and generation. `boundConfirmationResponse`:
// the call answers a pending spoken confirmation that the user's reply is bound to.
bool providerCallIsAllowed(std::optional<ToolName> resolvedTool, const std::optional<QString>& targetName,
                           const SemanticAppDeliveryTarget& ownedTarget, bool taskIsActive,
                           bool boundConfirmationResponse);

}  // namespace ComputerUseWorkflowOwnershipPolicy

}  // namespace qm
