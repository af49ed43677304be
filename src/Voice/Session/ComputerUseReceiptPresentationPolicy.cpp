#include "Voice/Session/ComputerUseReceiptPresentationPolicy.h"

#include "Core/AppShell/AppState.h"

namespace qm::ComputerUseReceiptPresentationPolicy {

namespace {

bool receiptIsTrue(const QJsonObject& result, const char* key) {
    const QJsonValue value = result.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

bool receiptIsString(const QJsonObject& result, const char* key, const char* wanted) {
    const QJsonValue value = result.value(QLatin1String(key));
    return value.isString() && value.toString() == QLatin1String(wanted);
}

}  // namespace

bool publishStepProgress(AppState& state, int step, const QJsonObject& result, bool sessionIsCurrent,
                         bool workflowIsTerminalOrSuspended) {
    if (!sessionIsCurrent || !state.voicePhase().isLive() || workflowIsTerminalOrSuspended) return false;
    if (receiptIsTrue(result, "computer_use_complete")) return false;
    const bool verified =
        receiptIsTrue(result, "requested_outcome_verified") || receiptIsTrue(result, "post_action_change_verified") ||
        receiptIsTrue(result, "insertion_value_verified") || receiptIsTrue(result, "submission_accepted") ||
        (receiptIsString(result, "status", "succeeded") && receiptIsTrue(result, "verified"));
    if (verified) {
        state.setActivityHint(QStringLiteral("Computer Use · Step %1 complete — checking what changed…").arg(step));
        return true;
    }
    state.setActivityHint(QStringLiteral("Computer Use · Recovering this step automatically…"));
    return false;
}

bool deferUnboundEditorWarning(const QJsonObject& result, bool hasContinuingLocalWorkflow) {
    if (!hasContinuingLocalWorkflow) return false;
    if (!receiptIsString(result, "failure_code", "computer_control_exact_editor_required")) return false;
    if (!receiptIsString(result, "status", "failed") || !receiptIsTrue(result, "verified")) return false;
    const QJsonValue committed = result.value(QStringLiteral("effect_committed"));
    if (!committed.isBool() || committed.toBool()) return false;
    if (!receiptIsTrue(result, "retryable_without_user")) return false;
    if (!receiptIsString(result, "automatic_recovery", "list_controls")) return false;
    for (const char* key :
         {"requires_user_action", "computer_use_complete", "side_effect_may_have_started", "partial_changes_possible"})
        if (receiptIsTrue(result, key)) return false;
    return true;
}

}  // namespace qm::ComputerUseReceiptPresentationPolicy
