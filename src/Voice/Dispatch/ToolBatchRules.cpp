#include "Voice/Dispatch/ToolBatchRules.h"

#include <algorithm>

#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm::ToolBatchRules {

namespace {

QSet<QString> names(std::initializer_list<const char*> list) {
    QSet<QString> set;
    for (const char* name : list) set.insert(QString::fromLatin1(name));
    return set;
}

}  // namespace

const QSet<QString>& terminalPromptToolNames() {
    static const QSet<QString> set =
        names({"send_prompt", "append_terminal_prompt", "submit_terminal_prompt", "handoff_terminal_output"});
    return set;
}

const QSet<QString>& receiptSuppressionToolNames() {
    static const QSet<QString> set =
        names({"send_prompt", "append_terminal_prompt", "submit_terminal_prompt", "retry_terminal_delivery",
               "handoff_terminal_output", "update_terminal_agent"});
    return set;
}

const QSet<QString>& terminalSurfaceToolNames() {
    static const QSet<QString> set =
        names({"create_terminal", "open_agent_suite", "install_terminal_agent", "list_terminals", "agent_work_status",
               "send_prompt", "append_terminal_prompt", "retry_terminal_delivery", "submit_terminal_prompt",
               "read_terminal", "focus_terminal", "close_all_terminals"});
    return set;
}

const QSet<QString>& appEffectToolNames() {
    static const QSet<QString> set = names({"click_element", "click_element_sequence", "click_screen_point",
                                            "press_keys", "type_text", "deliver_app_prompt"});
    return set;
}

const QSet<QString>& mediaPlayToolNames() {
    static const QSet<QString> set = names({"play_media", "play_on_spotify"});
    return set;
}

const QSet<QString>& mediaToolNames() {
    static const QSet<QString> set = names({"play_media", "play_on_spotify", "media_control"});
    return set;
}

const QSet<QString>& localFinalWaitToolNames() {
    static const QSet<QString> set =
        names({"send_prompt", "append_terminal_prompt", "submit_terminal_prompt", "retry_terminal_delivery"});
    return set;
}

std::optional<QString> internalName(const FunctionCallPayload& call) {
    if (auto resolved = ToolSurface::resolveLiveToolCall(call.name, call.args)) return resolved->name;
    return std::nullopt;
}

QString toolName(const FunctionCallPayload& call) { return internalName(call).value_or(call.name); }

bool anyInternalName(const QList<FunctionCallPayload>& calls, const QSet<QString>& set) {
    return std::any_of(calls.cbegin(), calls.cend(), [&](const FunctionCallPayload& call) {
        const auto name = internalName(call);
        return name && set.contains(*name);
    });
}

TerminalDeliveryReplayPartition completedTerminalDeliveryReplayPartition(const QList<FunctionCallPayload>& calls,
                                                                         const ToolExecutionContext& base,
                                                                         const CompletedDeliveryLookup& lookup) {
    QList<std::optional<QJsonObject>> stored;
    QList<bool> completedFlags;
    QStringList names;
    for (const FunctionCallPayload& call : calls) {
        const auto resolved = ToolSurface::resolveLiveToolCall(call.name, call.args);
        const QString name = resolved ? resolved->name : call.name;
        names.append(name);
        ToolExecutionContext context = base;
        context.callID = call.id;
        std::optional<QJsonObject> result;
        const bool identified =
            call.id && !call.id->isEmpty() && base.conversationID && !base.conversationID->isEmpty();
        if (identified && lookup) result = lookup(name, resolved ? resolved->args : call.args, context);
        if (result) result->insert(QStringLiteral("_local_receipt_tool"), name);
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
        if (names.at(index) != QLatin1String("create_terminal") || !call.id) continue;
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
    if (result.value(QStringLiteral("_local_receipt_tool")) != QJsonValue(QStringLiteral("click_element"))) return true;
    const bool pressedSome =
        IntentAuthority::integerArgument(result, QStringLiteral("controls_pressed")).value_or(0) != 0;
    return pressedSome || result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded"));
}

QJsonObject overCallCapResult() {
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("retryable"), false},
            {QStringLiteral("error"), QStringLiteral("This call did not run: one message carried more than %1 tool "
                                                     "calls, and only the first %1 are taken. Nothing was done for "
                                                     "it.")
                                          .arg(maximumCallsPerMessage)}};
}

QJsonObject notRunResult() {
    return {{QStringLiteral("status"), QStringLiteral("cancelled")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("error"), QStringLiteral("This step did not run because the task changed while it was "
                                                     "being checked. Look again before acting.")}};
}

QJsonObject mediaAlreadyAttemptedResult() {
    return {{QStringLiteral("error"), QStringLiteral("A media action was already attempted for this request. "
                                                     "Quillmere will not retry, toggle twice, or switch services "
                                                     "without a new user request.")},
            {QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("deduplicated"), true}};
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
