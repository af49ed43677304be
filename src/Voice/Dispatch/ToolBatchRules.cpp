#include "Voice/Dispatch/ToolBatchRules.h"

#include <algorithm>

#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Orchestrator/Authority/BrowserSurfaceRouting.h"
#include "Orchestrator/Authority/MediaAuthority.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/TerminalAgentRouting.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm::ToolBatchRules {

namespace {

const QString kComputerUseHintPrefix = QStringLiteral("Computer Use \u00b7");

// A call not run because the turn's local path already dealt with its request.
QJsonObject notRunAsDuplicate(const QString& note) {
    return {{QStringLiteral("status"), QStringLiteral("cancelled")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("deduplicated"), true},
            {QStringLiteral("note"), note}};
}

}  // namespace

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

bool sameSpokenWords(const QString& first, const QString& second) {
    const auto words = [](const QString& text) {
        QString kept;
        for (const QChar c : text.toLower()) kept.append(c.isLetterOrNumber() || c == u'\'' ? c : u' ');
        return kept.simplified();
    };
    return words(first) == words(second);
}

namespace {

bool pressedNothing(const QJsonObject& result) {
    const QJsonValue receiptTool = result.value(GateKeys::kLocalReceiptTool);
    if (!receiptTool.isString() || toolName(receiptTool.toString()) != ToolName::clickElement) return false;
    const bool pressedSome =
        IntentAuthority::integerArgument(result, QStringLiteral("controls_pressed")).value_or(0) != 0;
    return !pressedSome && result.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("succeeded"));
}

// The kind of input a call puts into an application; `read` for a call that changes nothing
// there and `other` for a step of another kind.
DriverToolVocabulary::EffectKind inputKind(ToolName tool, const QJsonObject& args) {
    using Kind = DriverToolVocabulary::EffectKind;
    switch (tool) {
    case ToolName::deliverAppPrompt:
    case ToolName::typeText: return Kind::typing;
    case ToolName::pressKeys: return Kind::keys;
    case ToolName::clickElement:
    case ToolName::clickScreenPoint: return Kind::pointer;
    case ToolName::computerDriver: return DriverToolVocabulary::callEffectKind(args);
    default: return ToolSurface::riskProfile(tool, args).effectful ? Kind::other : Kind::read;
    }
}

std::optional<QString> typedText(ToolName tool, const QJsonObject& args) {
    if (tool != ToolName::computerDriver) return IntentAuthority::stringArgument(args, QStringLiteral("text"));
    const DriverToolVocabulary::DecodedCall decoded = DriverToolVocabulary::decodedCall(args);
    if (!decoded.arguments) return std::nullopt;
    return IntentAuthority::stringArgument(*decoded.arguments, QStringLiteral("text"));
}

bool pressesOnlySubmit(ToolName tool, const QJsonObject& args) {
    QJsonObject keyArgs = args;
    if (tool == ToolName::computerDriver)
        keyArgs = DriverToolVocabulary::decodedCall(args).arguments.value_or(QJsonObject{});
    for (const char* key : {"keys", "key"}) {
        const std::optional<QString> keys = IntentAuthority::stringArgument(keyArgs, QString::fromLatin1(key));
        if (!keys) continue;
        const std::optional<ComputerControlPolicy::CanonicalShortcut> chord =
            ComputerControlPolicy::canonicalShortcut(*keys);
        return chord && chord->modifiers.isEmpty() && chord->key == u"return";
    }
    return false;
}

}  // namespace

LocalAppAnswer localAppDeliveryAnswer(const DirectPathOutcome& outcome, std::optional<ToolName> tool,
                                      const QJsonObject& args) {
    using Kind = DriverToolVocabulary::EffectKind;
    if (!outcome.handled || pressedNothing(outcome.result)) return LocalAppAnswer::judgeAlone;
    // A local path that did nothing says so to every call of the request.
    const bool succeeded = outcome.result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded"));
    if (!succeeded && outcome.result.value(QStringLiteral("effect_committed")) == QJsonValue(false))
        return LocalAppAnswer::answer;
    if (!outcome.effect) return LocalAppAnswer::answer;
    if (!tool) return LocalAppAnswer::judgeAlone;
    const Kind kind = inputKind(*tool, args);
    if (kind == Kind::read || kind == Kind::other) return LocalAppAnswer::judgeAlone;
    const LocalEffectIdentity& effect = *outcome.effect;
    // Keys pressed one by one: any further press, click or typing into the app is the same sum.
    if (effect.tool == ToolName::clickElement)
        return kind == Kind::pointer || kind == Kind::keys || kind == Kind::typing ? LocalAppAnswer::answer
                                                                                   : LocalAppAnswer::judgeAlone;
    if (kind == Kind::keys) return pressesOnlySubmit(*tool, args) ? LocalAppAnswer::answer : LocalAppAnswer::judgeAlone;
    if (kind != Kind::typing) return LocalAppAnswer::judgeAlone;
    const std::optional<QString> text = typedText(*tool, args);
    const bool sameText = text && effect.payload && text->trimmed() == effect.payload->trimmed();
    return sameText ? LocalAppAnswer::answer : LocalAppAnswer::refuse;
}

bool completedGoalAnswersCall(const FunctionCallPayload& call) {
    return !call.tool || ToolSurface::riskProfile(*call.tool, call.toolArgs).effectful;
}

bool onlyReads(const QList<FunctionCallPayload>& calls) {
    return !calls.isEmpty() && std::ranges::none_of(calls, completedGoalAnswersCall);
}

QJsonObject otherTextAfterLocalDeliveryResult(const QJsonObject& delivered) {
    const QString app = delivered.value(QStringLiteral("app")).toString();
    const QString where = app.isEmpty() ? QStringLiteral("the application") : app;
    return GateResults::failedResult(
        QStringLiteral("The text this request asked for was already entered in %1, so this different text was not "
                       "typed. Nothing more was done.")
            .arg(where),
        {.verified = true, .nothingCommitted = true, .retryable = false});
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

std::optional<QJsonObject> observationReplay(const BatchObservations& observations, std::optional<ToolName> tool,
                                             const QJsonObject& args) {
    if (tool != ToolName::listScreenElements) return std::nullopt;
    const QString key = observationKey(args);
    const QJsonValue token = args.value(QStringLiteral("task_token"));
    if (!observations.contains(key) || (token.isString() && !token.toString().trimmed().isEmpty())) return std::nullopt;
    const QJsonValue visual = args.value(QStringLiteral("visual"));
    return replayedObservation(observations.value(key), visual.isBool() && visual.toBool());
}

void rememberObservation(BatchObservations& observations, std::optional<ToolName> tool, const QJsonObject& args,
                         const QJsonObject& result) {
    if (tool != ToolName::listScreenElements || args.contains(QStringLiteral("task_token")) ||
        result.value(QStringLiteral("status")).toString().toLower() != QLatin1String("succeeded"))
        return;
    const QString key = observationKey(args);
    if (!observations.contains(key)) observations.insert(key, result);
}

std::optional<QString> routeByUsersWords(ToolBatchCallGate& gate, const QString& snapshotText,
                                         const QString& mediaEvidence) {
    const QString fallback = gate.authority.callAuthorityText.value_or(snapshotText);
    gate.mediaAuthorityText = fallback;
    gate.mediaServiceAuthorityText = fallback;
    if (gate.trusted()) return std::nullopt;

    const auto take = [&gate](const IntentAuthority::ExplicitMediaRoutingDecision& decision) {
        if (const auto* proceed = decision.proceeding()) gate.regate(*proceed);
    };
    // Only a media call is rerouted by the media words, and only while the owned task did not
    // replace it: the router starts again from the model's call and would undo what the
    // stages before rewrote.
    if (callHas(gate.call, ToolTrait::media) && !gate.ownedTaskRewrote) {
        const IntentAuthority::MediaAuthorityRouting media = IntentAuthority::routeMediaCallWithProviderAuthority(
            *gate.call.tool, gate.call.toolArgs, snapshotText, mediaEvidence);
        if (const auto* refused = media.decision.rejection()) return refused->message;
        take(media.decision);
        gate.mediaAuthorityText = media.authorityIntent;
        gate.mediaServiceAuthorityText = media.serviceIntent;
    } else {
        gate.mediaAuthorityText = snapshotText;
        gate.mediaServiceAuthorityText = snapshotText;
    }
    // A call that reaches no tool keeps the model's text: only the terminal facade's own
    // actions are held by the words then.
    const IntentAuthority::ExplicitMediaRoutingDecision agent =
        gate.gated.tool
            ? IntentAuthority::routeExplicitTerminalAgent(*gate.gated.tool, gate.gated.args, snapshotText)
            : IntentAuthority::routeExplicitTerminalAgent(gate.gated.wireText(), gate.gated.args, snapshotText);
    if (const auto* refused = agent.rejection()) return refused->message;
    take(agent);
    if (gate.gated.tool)
        take(IntentAuthority::routeExplicitNamedAppDelivery(*gate.gated.tool, gate.gated.args, fallback));
    return std::nullopt;
}

std::optional<QString> routeBrowserSurface(ToolBatchCallGate& gate, const QString& snapshotText) {
    // A call that reaches no tool is no browser call.
    if (gate.trusted() || !gate.gated.tool) return std::nullopt;
    const IntentAuthority::ExplicitMediaRoutingDecision surface =
        IntentAuthority::routeExplicitBrowserSurface(*gate.gated.tool, gate.gated.args, snapshotText);
    if (const auto* refused = surface.rejection()) return refused->message;
    if (const auto* proceed = surface.proceeding()) gate.regate(*proceed);
    return std::nullopt;
}

QJsonObject userChosenLinkArgs(QJsonObject args, const BrowserLinkSelectionSemanticProposal& choice) {
    args.remove(QStringLiteral("text"));
    args.insert(QStringLiteral("number"), choice.number);
    args.insert(QStringLiteral("selection_scope"), choice.scope == BrowserLinkSelectionScope::searchResult
                                                       ? QStringLiteral("search_result")
                                                       : QStringLiteral("page_link"));
    return args;
}

QString computerControlFallbackFailureCode(std::optional<ToolName> name, const QJsonObject& args) {
    if (name == ToolName::listScreenElements) return QStringLiteral("computer_control_observation_retryable");
    if (name && toolRow(*name).has(ToolTrait::screenClick)) return QStringLiteral("computer_control_effect_unverified");
    if (name && toolRow(*name).has(ToolTrait::focusedInput)) return QStringLiteral("computer_control_input_unverified");
    if (name == ToolName::scrollScreenElements) return QStringLiteral("computer_control_scroll_unverified");
    if (name == ToolName::computerDriver)
        return DriverToolVocabulary::readOnlyTools().contains(args.value(QStringLiteral("tool")).toString())
                   ? QStringLiteral("computer_control_observation_retryable")
                   : QStringLiteral("computer_control_effect_unverified");
    return QStringLiteral("computer_control_runtime_retryable");
}

QString computerUseStepHint(QString label, int step) {
    label.remove(kComputerUseHintPrefix + u' ');
    return QStringLiteral("Computer Use \u00b7 Step %1 \u2014 %2").arg(step).arg(label);
}

bool isComputerUseHint(const QString& hint) { return hint.startsWith(kComputerUseHintPrefix); }

QJsonObject replanLimitResult() {
    QJsonObject result = GateResults::failedResult(
        QStringLiteral("The terminal plan still did not match the verified composer after one structural replan. "
                       "Nothing was written. Do not retry or ask the user for a generic approval; explain the "
                       "mismatch and wait for a complete fresh command."),
        {.verified = true,
         .nothingCommitted = true,
         .failureCode = QStringLiteral("terminal_replan_limit"),
         .retryable = false});
    result.insert(QStringLiteral("replan_allowed"), false);
    return result;
}

QJsonObject conversationalTurnBlockedResult(const QString& toolWireText) {
    QJsonObject result = GateResults::failedResult(
        QStringLiteral("This turn was a conversational greeting, status question, or unbound retry. Nothing was "
                       "written to any agent."),
        {.verified = true,
         .nothingCommitted = true,
         .failureCode = QStringLiteral("terminal_conversational_turn_blocked")});
    result.insert(GateKeys::kLocalReceiptTool, toolWireText);
    return result;
}

QJsonObject carriedOutLocallyResult() {
    return notRunAsDuplicate(QStringLiteral("This request was already carried out locally, so this call was not run."));
}

QJsonObject boundToExistingDraftResult() {
    return notRunAsDuplicate(
        QStringLiteral("The current turn was bound to an existing terminal draft, so no new terminal was created."));
}

QJsonObject deduplicated(QJsonObject result) {
    result.insert(QStringLiteral("deduplicated"), true);
    return result;
}

QJsonObject workspaceSwitchAnswer(std::optional<ToolName> tool, const QJsonObject& switched) {
    if (tool && toolRow(*tool).facade == ToolFacade::workspace) return deduplicated(switched);
    return carriedOutLocallyResult();
}

QJsonObject appDeliveryAnswer(std::optional<ToolName> tool, const QJsonObject& delivered) {
    if (SemanticAppPlannerLifetimePolicy::shouldCancelAfterTrustedTool(tool)) return carriedOutLocallyResult();
    QJsonObject result = deduplicated(delivered);
    // The local path told the user itself.
    result.insert(GateKeys::kSemanticFeedbackReported, true);
    return result;
}

std::optional<QJsonObject> localPromptAnswer(ToolName tool, bool handled, const QJsonObject& result) {
    if (!handled) return std::nullopt;
    if (tool == ToolName::readTerminal && result.value(QStringLiteral("task_state")).isString())
        return deduplicated(result);
    if (tool == ToolName::canvasState && result.value(QStringLiteral("readiness_summary")) == QJsonValue(true))
        return deduplicated(result);
    if (tool == ToolName::createTerminal && result.value(GateKeys::kBlocksTerminalCreation) == QJsonValue(true))
        return boundToExistingDraftResult();
    return std::nullopt;
}

bool localPromptOutcomeAnswersCall(const DirectPathOutcome& outcome, ToolName tool,
                                   const std::optional<QString>& boundTarget, const QJsonObject& args) {
    if (!outcome.handled) return false;
    const QJsonObject& result = outcome.result;
    const bool succeeded = result.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded"));
    if (!succeeded && result.value(QStringLiteral("effect_committed")) == QJsonValue(false)) return true;
    if (!outcome.effect) return false;
    const LocalEffectIdentity& effect = *outcome.effect;
    const bool callReads = toolRow(tool).has(ToolTrait::terminalStateRead);
    if (toolRow(effect.tool).has(ToolTrait::terminalStateRead)) return callReads;
    if (tool != effect.tool || !boundTarget || *boundTarget != effect.target) return false;
    if (!effect.payload) return true;
    const std::optional<QString> text = IntentAuthority::stringArgument(args, QStringLiteral("text"));
    return text && text->trimmed() == effect.payload->trimmed();
}

}  // namespace qm::ToolBatchRules
