#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"

#include "DispatchAuthority/ComputerControl/ComputerControlResultFields.h"

namespace qm::ComputerControlOutcomeJudge {
namespace {

namespace Fields = ComputerControlResultFields;

const QString kRecoverableGuidance = QStringLiteral(
    "This is a recoverable Computer Use controller condition, not a policy blocker. Continue inside this request "
    "with the next_required_action or a fresh list_controls observation. Do not repeat an effect that may have "
    "committed, do not ask the user whether to retry, and do not answer until the requested visible outcome is "
    "checked.");
const QString kContinueGuidance = QStringLiteral(
    "Continue the Computer Use workflow now. Follow next_required_action, do not repeat the delivered effect, and "
    "do not answer the user until the requested visible outcome has been checked.");

const QString kPolicyGuidance = QStringLiteral(
    "The safety gate refused this step: it acts only when the user's own words ask for it. This is a policy "
    "refusal, not a condition to work around. Do not retry it or reach the same effect another way. Answer the user "
    "in words, or ask them to say what they want done.");

std::optional<QString> inferredFailureCode(const std::optional<QString>& error) {
    if (!error) return std::nullopt;
    const QString text = error->toLower();
    if (text.contains("screen recording") && (text.contains("permission") || text.contains("is off")))
        return QStringLiteral("screen_recording_permission_missing");
    if (text.contains("accessibility") &&
        (text.contains("permission") || text.contains("is off") || text.contains("not granted")))
        return QStringLiteral("accessibility_permission_missing");
    if (text.contains("computer control is off")) return QStringLiteral("computer_control_disabled");
    if (text.contains("matches more than one running app")) return QStringLiteral("computer_control_target_ambiguous");
    return std::nullopt;
}

}  // namespace

const QSet<QString>& userActionCodes() {
    static const QSet<QString> codes{"accessibility_permission_missing", "screen_recording_permission_missing",
                                     "computer_control_disabled", "computer_control_target_ambiguous",
                                     "computer_control_confirmation_required"};
    return codes;
}

const QSet<QString>& terminalCodes() {
    // A desktop's rule: no retry and no other route of the same input mends it.
    static const QSet<QString> codes{"computer_driver_repeat_stopped", "computer_driver_step_limit",
                                     "computer_control_wayland_input"};
    return codes;
}

const QSet<QString>& policyCodes() {
    static const QSet<QString> codes{"authorization_denied", "terminal_payload_not_user_grounded",
                                     "payload_boundary_unresolved"};
    return codes;
}

Verdict verdict(const std::optional<QString>& status, const std::optional<QString>& failureCode) {
    if (status == "cancelled") return {};
    if (status != "succeeded" && failureCode && policyCodes().contains(*failureCode))
        return {.requiresUserAction = true, .policyRefusal = true};
    if (failureCode && terminalCodes().contains(*failureCode)) return {};
    if (status == "succeeded") return {};
    if (failureCode && !failureCode->isEmpty() && userActionCodes().contains(*failureCode))
        return {.requiresUserAction = true};
    return {.retryableWithoutUser = true};
}

QJsonObject annotate(QJsonObject result, const std::optional<QString>& fallbackFailureCode) {
    const QString status =
        Fields::string(result, "status")
            .value_or(result.contains("error") ? QStringLiteral("failed") : QStringLiteral("succeeded"));
    if (!result.contains("status")) result.insert("status", status);

    std::optional<QString> code = Fields::string(result, "failure_code");
    if (!code) code = inferredFailureCode(Fields::string(result, "error"));
    if (!code) code = fallbackFailureCode;
    if (!result.contains("failure_code") && code && status != "succeeded") result.insert("failure_code", *code);

    const Verdict judged = verdict(status, code);
    result.insert("requires_user_action", judged.requiresUserAction);
    result.insert("retryable_without_user", judged.retryableWithoutUser);
    result.insert("policy_blocker", judged.policyRefusal);
    if (judged.policyRefusal) {
        // Nothing of a workflow that goes on alone stays on a refusal.
        result.remove("continue_computer_use");
        result.remove("next_required_action");
        result.remove("automatic_recovery");
        result.insert("assistant_guidance", kPolicyGuidance);
        return result;
    }

    QString guidance;
    if (judged.retryableWithoutUser)
        guidance = kRecoverableGuidance;
    else if (Fields::isTrue(result, "continue_computer_use") && !judged.requiresUserAction)
        guidance = kContinueGuidance;
    if (guidance.isEmpty()) return result;
    result.insert("computer_use_workflow", "continue_without_user");
    result.insert("must_not_ask_user", true);
    result.insert("repeat_same_effect", false);
    result.insert("assistant_guidance", guidance);
    return result;
}

}  // namespace qm::ComputerControlOutcomeJudge
