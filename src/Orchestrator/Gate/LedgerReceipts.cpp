#include "Orchestrator/Gate/LedgerReceipts.h"

#include <QJsonValue>
#include <QSet>
#include <QUuid>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Ledger/ActionLedgerError.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"

namespace qm::LedgerReceipts {

namespace {

const QSet<QString>& carriedStatuses() {
    static const QSet<QString> statuses{"succeeded", "failed",  "denied",     "cancelled",   "uncertain",
                                        "pending",   "partial", "needs_user", "needs_replan"};
    return statuses;
}

// Codes this system itself writes; anything else may be a handler's free text.
const QSet<QString>& carriedFailureCodes() {
    static const QSet<QString> codes{"authorization_denied",
                                     "agent_model_unresolved",
                                     "agent_configuration_missing_setting",
                                     "agent_launch_configuration_unsupported",
                                     "agent_configuration_not_applied",
                                     "browser_dom_target_unbound",
                                     "terminal_inject_rejected",
                                     "terminal_data_plane_unbound",
                                     "accessibility_permission_missing",
                                     "screen_recording_permission_missing",
                                     "youtube_playback_timeout",
                                     "youtube_search_unavailable"};
    return codes;
}

QJsonObject baseReceipt(ActionLedgerState terminalState, const QJsonObject& result) {
    switch (terminalState) {
    case ActionLedgerState::succeeded: {
        const QJsonValue verified = result.value("verified");
        return {{"status", "succeeded"},
                {"verified", verified.isBool() ? verified.toBool() : true},
                {"note", "This exact action already completed and was not executed again."}};
    }
    case ActionLedgerState::failed:
        return {{"status", "failed"}, {"error", "The previous attempt failed and was not executed again."}};
    case ActionLedgerState::denied:
        return {{"status", "denied"},
                {"error", "The user previously declined this exact action; it was not executed again."}};
    case ActionLedgerState::uncertain:
        return {{"status", "uncertain"},
                {"verified", false},
                {"note",
                 "The previous outcome could not be verified, so Quillmere refused to execute the action "
                 "again."}};
    case ActionLedgerState::cancelled:
        return {{"status", "cancelled"},
                {"error", "The previous attempt was cancelled before execution and was not retried."}};
    case ActionLedgerState::planned:
    case ActionLedgerState::awaitingConsent:
    case ActionLedgerState::executing:
    case ActionLedgerState::committed:
    case ActionLedgerState::verifying: break;
    }
    return {{"status", "uncertain"},
            {"verified", false},
            {"note", "This action has a non-terminal safety receipt and was not executed again."}};
}

// Who took a delivered prompt, in the receipt: ids this system drew, never the prompt.
const QString kRecipientTerminal = QStringLiteral("recipient_terminal_id");
const QString kRecipientLaunch = QStringLiteral("recipient_launch_id");

std::optional<DeliveryRecipient> takeRecipient(QJsonObject& receipt) {
    const QUuid terminal(receipt.take(kRecipientTerminal).toString());
    const QUuid launch(receipt.take(kRecipientLaunch).toString());
    if (terminal.isNull() || launch.isNull()) return std::nullopt;
    return DeliveryRecipient{terminal, launch};
}

QJsonObject restartedRecipientReplay(ActionLedgerState state) {
    return {{"status", "uncertain"},
            {"verified", false},
            {"effect_committed", true},
            {"deduplicated", true},
            {"ledger_state", toString(state)},
            {"note",
             "This exact prompt was delivered earlier, but the agent that received it has since restarted or "
             "closed, and nothing shows that it acted on it. It was not sent again. Read the terminal before "
             "saying what happened."}};
}

// Only the outcome is left of an evicted call.
QJsonObject evictedReceiptReplay(ActionLedgerState state) {
    QJsonObject replay = baseReceipt(state, {});
    // Whether the outcome was verified went with the receipt.
    if (state == ActionLedgerState::succeeded) replay.remove("verified");
    const QString kept = QStringLiteral(" Its full receipt is no longer kept, so nothing more about it is known.");
    const QString sentence = replay.contains("note") ? QStringLiteral("note") : QStringLiteral("error");
    replay.insert(sentence, replay.value(sentence).toString() + kept);
    replay.insert("deduplicated", true);
    replay.insert("ledger_state", toString(state));
    replay.insert("receipt_kept", false);
    return replay;
}

QJsonObject cancelledBeforeExecution() {
    return {{"status", "cancelled"}, {"error", "This tool call was cancelled before execution."}};
}

QJsonObject cancellationNotRecorded(const QString& why) {
    return {{"status", "uncertain"}, {"error", "Cancellation could not be recorded safely: " + why}};
}

}  // namespace

ActionLedgerState ledgerTerminalState(const QJsonObject& result) {
    const QJsonValue statusValue = result.value("status");
    const std::optional<QString> status =
        statusValue.isString() ? std::optional(statusValue.toString().toLower()) : std::nullopt;
    if (status == "failed") return ActionLedgerState::failed;
    if (status == "pending" || status == "uncertain" || status == "cancelled" || status == "denied") {
        return ActionLedgerState::uncertain;
    }
    if (result.contains("error")) return ActionLedgerState::failed;
    const QJsonValue verified = result.value("verified");
    if (verified.isBool()) return verified.toBool() ? ActionLedgerState::succeeded : ActionLedgerState::uncertain;
    if (!status) return ActionLedgerState::uncertain;
    return status == "succeeded" ? ActionLedgerState::succeeded : ActionLedgerState::uncertain;
}

QJsonObject privacySafeLedgerReceipt(const QString& toolName, ActionLedgerState terminalState,
                                     const QJsonObject& result, const std::optional<DeliveryRecipient>& recipient) {
    Q_UNUSED(toolName)  // the receipt depends on the state and the result only
    QJsonObject receipt = baseReceipt(terminalState, result);
    const QJsonValue status = result.value("status");
    if (status.isString() && carriedStatuses().contains(status.toString())) {
        receipt.insert("original_status", status.toString());
    }
    const QJsonValue committed = result.value("effect_committed");
    if (committed.isBool()) receipt.insert("effect_committed", committed.toBool());
    const QJsonValue code = result.value("failure_code");
    if (code.isString() && carriedFailureCodes().contains(code.toString())) {
        receipt.insert("failure_code", code.toString());
    }
    if (recipient) {
        receipt.insert(kRecipientTerminal, recipient->terminalID.toString(QUuid::WithoutBraces));
        receipt.insert(kRecipientLaunch, recipient->launchID.toString(QUuid::WithoutBraces));
    }
    return receipt;
}

std::optional<ActionLedgerError> recordOutcome(ActionLedger& ledger, const ActionLedgerKey& key,
                                               const QString& toolName, const QJsonObject& result,
                                               const std::optional<DeliveryRecipient>& recipient) {
    const ActionLedgerState state = ledgerTerminalState(result);
    if (state == ActionLedgerState::succeeded) {
        if (auto verifying = ledger.transition(key, ActionLedgerState::verifying); !verifying) return verifying.error();
    }
    if (auto finished = ledger.transition(key, state, privacySafeLedgerReceipt(toolName, state, result, recipient));
        !finished)
        return finished.error();
    return std::nullopt;
}

QJsonObject ledgerFailureBeforeExecution(const ActionLedgerError& error) {
    return {
        {"status", "failed"},
        {"error", "The action was not executed because its safety state could not be persisted: " + describe(error)}};
}

QJsonObject cancelBeforeCommit(ActionLedger* ledger, const std::optional<ActionLedgerKey>& key) {
    if (ledger == nullptr || !key) return cancelledBeforeExecution();
    const auto outcome = ledger->cancel(*key);
    if (!outcome) return cancellationNotRecorded(describe(outcome.error()));
    switch (outcome->kind) {
    case ActionLedgerCancellationOutcome::Kind::cancelled: return cancelledBeforeExecution();
    case ActionLedgerCancellationOutcome::Kind::rejectedAfterCommit:
        return cancellationNotRecorded("the action had already committed.");
    case ActionLedgerCancellationOutcome::Kind::alreadyTerminal:
        return cancellationNotRecorded("the action had already finished.");
    }
    return cancellationNotRecorded("the ledger gave no outcome.");
}

QJsonObject duplicateReplayResult(const ActionLedgerDuplicate& duplicate, const QString& expectedToolName,
                                  const VoiceConfirmationQueue& confirmations,
                                  const RunningChildLaunch& runningLaunch) {
    const ActionLedgerEntry& entry = duplicate.entry;
    if (entry.toolName != expectedToolName) {
        return {{"status", "failed"},
                {"error", "A provider call ID was reused for a different tool. Execution was blocked."}};
    }
    if (duplicate.receiptEvicted) return evictedReceiptReplay(entry.state);
    if (entry.state == ActionLedgerState::awaitingConsent) {
        if (const PendingVoiceAction* pending = confirmations.pendingForLedgerKey(entry.key)) {
            return {{"status", "confirmation_required"},
                    {"verified", false},
                    {"confirmation_token", pending->token},
                    {"question", pending->question},
                    {"deduplicated", true},
                    {"note", VoiceConfirmationQueue::askOnceNote()}};
        }
    }
    if (entry.recordedResult && entry.recordedResult->kind() == ActionLedgerJSONValue::Kind::object) {
        QJsonObject replay = entry.recordedResult->toJson().toObject();
        const std::optional<DeliveryRecipient> recipient = takeRecipient(replay);
        if (entry.state == ActionLedgerState::succeeded && recipient && runningLaunch &&
            runningLaunch(recipient->terminalID) != std::optional(recipient->launchID))
            return restartedRecipientReplay(entry.state);
        replay.insert("deduplicated", true);
        replay.insert("ledger_state", toString(entry.state));
        return replay;
    }
    return {{"status", isTerminal(entry.state) ? toString(entry.state) : QStringLiteral("pending")},
            {"deduplicated", true},
            {"note", "This exact call is already recorded and was not executed again."}};
}

}  // namespace qm::LedgerReceipts
