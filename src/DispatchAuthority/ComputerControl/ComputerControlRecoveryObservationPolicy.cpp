#include "DispatchAuthority/ComputerControl/ComputerControlRecoveryObservationPolicy.h"

#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/ComputerControl/ComputerControlResultFields.h"

namespace qm::ComputerControlRecoveryObservationPolicy {

using ComputerControlResultFields::isTrue;

bool isContinuingObservation(const QJsonObject& result) {
    if (isTrue(result, "computer_use_complete")) return false;
    if (isTrue(result, "requires_user_action")) return false;
    if (isTrue(result, "continue_computer_use")) return true;
    if (!result.value("task_token").isString()) return false;
    return isTrue(result, "computer_use_handoff") || isTrue(result, "recovered_from_ambiguous_effect") ||
           ComputerControlResultFields::stringEquals(result, "computer_use_workflow", "continue_without_user");
}

QJsonObject afterUnexecutedEffect(QJsonObject observation) {
    if (!ComputerControlResultFields::stringEquals(observation, "status", "succeeded")) return observation;
    observation.insert("status", "failed");
    observation.insert("verified", true);
    observation.insert("effect_committed", false);
    observation.insert("action_delivery_verified", false);
    observation.insert("requested_outcome_verified", false);
    observation.insert("observation_succeeded", true);
    observation.insert("recovered_from_ambiguous_effect", true);
    observation.insert("must_not_ask_user", true);
    observation.insert("failure_code", "computer_control_exact_editor_required");
    observation.insert("error",
                       "The proposed effect was not executed because no exact editable control was available. A fresh "
                       "observation succeeded; choose a supported numbered control from it.");
    observation.insert("next_required_action", "choose_one_exact_numbered_control");
    return ComputerControlOutcomeJudge::annotate(observation);
}

}  // namespace qm::ComputerControlRecoveryObservationPolicy
