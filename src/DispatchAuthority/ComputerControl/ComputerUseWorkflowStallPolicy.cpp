#include "DispatchAuthority/ComputerControl/ComputerUseWorkflowStallPolicy.h"

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/ComputerControl/ComputerControlResultFields.h"

namespace qm::ComputerUseWorkflowStallPolicy {
namespace {

namespace Fields = ComputerControlResultFields;

bool isObservation(const QString& toolName) { return qm::toolName(toolName) == ToolName::listScreenElements; }

}  // namespace

const QJsonObject& stoppedToolResult() {
    static const QJsonObject result{
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "computer_use_stopped"},
        {"error",
         "Computer Use already stopped for this request because it could not make verified progress. Do not retry; "
         "tell the user briefly and wait for their next request."}};
    return result;
}

const QJsonObject& supersededByUserToolResult() {
    static const QJsonObject result{
        {"status", "cancelled"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "computer_use_awaiting_user"},
        {"error",
         "Superseded by the user's newer request. Do not retry this step; respond to what the user just said."}};
    return result;
}

bool isNoOpRelaunch(const QString& toolName, const QJsonObject& result) {
    return qm::toolName(toolName) == ToolName::openApp && Fields::isTrue(result, "already_frontmost");
}

bool effectVerified(const QString& toolName, const QJsonObject& result) {
    if (isObservation(toolName) || isNoOpRelaunch(toolName, result)) return false;
    for (const char* key : {"requested_outcome_verified", "post_action_change_verified", "insertion_value_verified",
                            "submission_accepted"})
        if (Fields::isTrue(result, key)) return true;
    return Fields::stringEquals(result, "status", "succeeded") && Fields::isTrue(result, "verified");
}

int nextFailedObservationCount(int current, const QString& toolName, const QJsonObject& result) {
    if (isObservation(toolName)) return Fields::stringEquals(result, "status", "succeeded") ? 0 : current + 1;
    return effectVerified(toolName, result) ? 0 : current;
}

}  // namespace qm::ComputerUseWorkflowStallPolicy
