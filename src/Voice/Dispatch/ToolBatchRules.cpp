#include "Voice/Dispatch/ToolBatchRules.h"

#include <algorithm>

#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm::ToolBatchRules {

bool callHas(const FunctionCallPayload& call, ToolTrait trait) { return call.tool && toolRow(*call.tool).has(trait); }

bool anyCallHas(const QList<FunctionCallPayload>& calls, ToolTrait trait) {
    return std::any_of(calls.cbegin(), calls.cend(),
                       [trait](const FunctionCallPayload& call) { return callHas(call, trait); });
}

bool anyCallIs(const QList<FunctionCallPayload>& calls, ToolName tool) {
    return std::any_of(calls.cbegin(), calls.cend(),
                       [tool](const FunctionCallPayload& call) { return call.tool == tool; });
}

TerminalDeliveryReplayPartition completedTerminalDeliveryReplayPartition(const QList<FunctionCallPayload>& calls,
                                                                         const ToolExecutionContext& base,
                                                                         const CompletedDeliveryLookup& lookup) {
    QList<std::optional<QJsonObject>> stored;
    QList<bool> completedFlags;
    for (const FunctionCallPayload& call : calls) {
        ToolExecutionContext context = base;
        context.callID = call.id;
        std::optional<QJsonObject> result;
        const bool identified =
            call.id && !call.id->isEmpty() && base.conversationID && !base.conversationID->isEmpty();
        if (identified && lookup && call.tool) result = lookup(*call.tool, call.toolArgs, context);
        if (result) result->insert(GateKeys::kLocalReceiptTool, wireName(*call.tool));
        completedFlags.append(result.has_value());
        stored.append(std::move(result));
    }
    const auto split = ToolDispatchAuthorityPolicy::completedTerminalReplayPartition(completedFlags);
    TerminalDeliveryReplayPartition partition;
    partition.activeCalls = calls;
    for (const qsizetype index : split.completedIndices) {
        const FunctionCallPayload& call = calls.at(index);
        const QJsonObject& result = *stored.at(index);
        partition.completedResponses.append({call.id, call.name, result});
        if (call.tool != ToolName::createTerminal || !call.id) continue;
        partition.completedCreateCallIDs.insert(*call.id);
        const QJsonValue status = result.value(QStringLiteral("status"));
        const QJsonValue verified = result.value(QStringLiteral("verified"));
        if (status.isString() && status.toString() == QLatin1String("succeeded") && verified.isBool() &&
            verified.toBool())
            partition.successfulCompletedCreateCallIDs.insert(*call.id);
        else
            partition.nonSuccessfulCompletedCreateCallIDs.insert(*call.id);
    }
    for (const qsizetype index : split.freshIndices) partition.freshCalls.append(calls.at(index));
    return partition;
}

std::optional<QString> finalAuthorityText(const VoiceTurn& turn, quint64 epoch) {
    if (turn.provisionalFinalAuthorityEpoch() == epoch && !turn.provisionalFinalAuthorityText().isEmpty())
        return turn.provisionalFinalAuthorityText();
    if (turn.locallyWitnessedAuthorityEpoch() == epoch && turn.latestUserIntentIsFinal() &&
        !turn.finalUserAuthorityText().trimmed().isEmpty())
        return turn.finalUserAuthorityText();
    return std::nullopt;
}

std::optional<QString> batchAuthorityText(const VoiceTurn& turn, quint64 epoch, const QString& fallback) {
    if (auto final = finalAuthorityText(turn, epoch)) return final;
    if (!fallback.trimmed().isEmpty()) return fallback;
    return std::nullopt;
}

bool localAppDeliveryAnswersCall(bool handled, const QJsonObject& result) {
    if (!handled) return false;
    const QJsonValue receiptTool = result.value(GateKeys::kLocalReceiptTool);
    if (!receiptTool.isString() || toolName(receiptTool.toString()) != ToolName::clickElement) return true;
    const bool pressedSome =
        IntentAuthority::integerArgument(result, QStringLiteral("controls_pressed")).value_or(0) != 0;
    return pressedSome || result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded"));
}

QJsonObject overCallCapResult() {
    return GateResults::failedResult(QStringLiteral("This call did not run: one message carried more than %1 tool "
                                                    "calls, and only the first %1 are taken. Nothing was done for it.")
                                         .arg(maximumCallsPerMessage),
                                     {.verified = true, .nothingCommitted = true, .retryable = false});
}

QJsonObject notRunResult() {
    return GateResults::cancelledResult(QStringLiteral("This step did not run because the task changed while it was "
                                                       "being checked. Look again before acting."),
                                        {.verified = true, .nothingCommitted = true});
}

QJsonObject mediaAlreadyAttemptedResult() {
    QJsonObject result = GateResults::failedResult(
        QStringLiteral("A media action was already attempted for this request. Quillmere will not retry, toggle "
                       "twice, or switch services without a new user request."));
    result.insert(QStringLiteral("deduplicated"), true);
    return result;
}

QJsonObject replayedObservation(QJsonObject cached, bool visualRequested) {
    cached.insert(QStringLiteral("deduplicated"), true);
    cached.insert(QStringLiteral("batch_supervisor"), QStringLiteral("reused_first_observation"));
    cached.insert(QStringLiteral("note"),
                  QStringLiteral("A duplicate observation in the same model batch reused the first exact snapshot "
                                 "and task token. Continue from that result; do not inspect again until after one "
                                 "control action."));
    if (visualRequested && !cached.contains(QStringLiteral("visual_snapshot_token"))) {
        cached.insert(QStringLiteral("visual_deferred"), true);
        cached.insert(QStringLiteral("next_visual_action"),
                      QStringLiteral("After one model response, call list_controls with visual=true and this "
                                     "task_token if visual grounding is still needed."));
    }
    return cached;
}

QString observationKey(const QJsonObject& args) {
    const QJsonValue name = args.value(QStringLiteral("name"));
    const QString key = name.isString() ? name.toString().trimmed().toLower() : QString();
    return key.isEmpty() ? QStringLiteral("__frontmost__") : key;
}

}  // namespace qm::ToolBatchRules
