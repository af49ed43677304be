// The per-call stages where the session's local fast paths win over the model's call: the
// owned task's provider-block stop, the numbered-link choice, a bound confirmation answer,
// the waits on local effects of the same turn and the conversational guard.

#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Gate/RequestDeliveries.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Voice/Dispatch/ToolBatch.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Dispatch/ToolBatchRules.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm {

namespace {

bool isLinkTool(std::optional<ToolName> name) { return name && toolRow(*name).has(ToolTrait::pageLinkClick); }

bool isGuardedTerminalMutation(std::optional<ToolName> name) {
    return name && toolRow(*name).has(ToolTrait::localFinalWait);
}

// The terminal session the call's "terminal" names, as the gate's binder writes its id.
std::optional<QString> boundTerminalOf(Orchestrator* gate, const QJsonObject& args) {
    const std::optional<QString> reference = IntentAuthority::stringArgument(args, QStringLiteral("terminal"));
    if (!gate || !reference) return std::nullopt;
    const std::optional<TerminalTargetBinder::Resolved> resolved =
        gate->terminalBinder().resolvedTerminalSession(*reference, false);
    if (!resolved || !resolved->session) return std::nullopt;
    return TerminalTargetBinder::idText(resolved->session->id);
}

}  // namespace

template <typename T>
QCoro::Task<std::optional<T>> ToolBatch::awaitLocal(SharedTask<T> task) {
    // Woken by the local effect's end or by the batch's stop, which a newer request, the
    // session's end and a purge all request: nothing to poll for.
    QCoro::Task<std::optional<T>> waiting = task.wait(m_stop);
    co_return co_await std::move(waiting);
}

QCoro::Task<ToolBatch::Step> ToolBatch::stopOwnedComputerUseIfProviderBlocked() {
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    if (!paths.ownsComputerUseTurn(m_start.authorityEpoch, m_start.sessionGeneration)) co_return Step::goOn;
    const auto& cachedKey = m_calls->m_services.cachedAPIKey;
    const std::optional<QString> key = cachedKey ? cachedKey() : std::nullopt;
    if (key && paths.stopOwnedComputerUseIfProviderBlocked) {
        QList<QJsonObject> pending;
        for (const ToolResponseRecord& record : std::as_const(m_results)) pending.append(record.result);
        // Held here: the session may replace its own copy while this waits.
        const auto stop = paths.stopOwnedComputerUseIfProviderBlocked;
        QCoro::Task<bool> stopping = stop(*key, m_start.authorityEpoch, m_start.sessionGeneration, pending);
        // A stop ended the session, so the batch ends with nothing more to check.
        if (co_await std::move(stopping)) co_return Step::endBatch;
    }
    co_return isLive() ? Step::goOn : Step::endBatch;
}

QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> ToolBatch::awaitedLinkProposal(
    std::optional<ToolName> resolved) {
    if (!isLinkTool(resolved)) co_return std::nullopt;
    const auto selection = m_calls->m_directPaths.browserLink.of(m_start.authorityEpoch);
    if (!selection) co_return std::nullopt;
    QCoro::Task<std::optional<std::optional<BrowserLinkSelectionSemanticProposal>>> waiting = awaitLocal(*selection);
    const auto proposal = co_await std::move(waiting);
    co_return proposal ? *proposal : std::nullopt;
}

void ToolBatch::settleConfirmationAndSupersession(ToolBatchCallGate& gate) {
    const quint64 epoch = m_start.authorityEpoch;
    VoiceToolCalls& calls = *m_calls;
    const VoiceTurn& turn = calls.m_host.turn();
    const CallSemanticAuthority::Decision& authority = gate.authority;

    // The context a spoken answer to a pending question is judged on: the model's final plan.
    ToolExecutionContext& context = gate.confirmationContext;
    context = {};
    context.userIntent = authority.callAuthorityText.value_or(m_snapshot.text);
    context.authorityIsFinal = authority.hasProviderEnvelope || authority.envelopeUnderTaint;
    context.containsUntrustedContent = authority.callContainsUntrustedContent;
    context.conversationID = m_start.conversationID;
    context.callID = gate.call.id;
    context.sessionGeneration = static_cast<int>(m_start.sessionGeneration);
    context.userIntentEpoch = epoch;
    if (turn.activeVoiceActionTraceEpoch() == epoch) context.voiceActionTraceID = turn.activeVoiceActionTraceID();
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;

    DirectLocalPaths& paths = calls.m_directPaths;
    Orchestrator* gateway = orchestrator();
    gate.boundConfirmation = gate.gated.tool == ToolName::resolveVoiceConfirmation && gateway &&
                             gateway->confirmations().hasBoundVoiceConfirmationResponse(gate.gated.args, context);
    if (gate.boundConfirmation) paths.yieldToBoundConfirmation(epoch);
    if (!gate.trusted()) return;
    paths.yieldToTrustedCall(
        epoch,
        !m_batchKeepsAppPlanner && SemanticAppPlannerLifetimePolicy::shouldCancelAfterTrustedTool(gate.gated.tool));
}

QCoro::Task<ToolBatch::Step> ToolBatch::awaitDirectAppDelivery(const ToolBatchCallGate& gate) {
    if (gate.boundConfirmation) co_return Step::goOn;
    const quint64 epoch = m_start.authorityEpoch;
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    const std::optional<SharedTask<DirectPathOutcome>> delivery = paths.appDelivery.holding(epoch, gate.trusted());
    if (!delivery) co_return Step::goOn;
    const std::optional<OwnedComputerUseWorkflow>& workflow = paths.ownedComputerUseWorkflow;
    if (workflow && workflow->epoch == epoch && !workflow->awaitingUserTurnResolution) co_return Step::goOn;
    QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*delivery);
    // Only its end matters here: what the delivery left is read by the stages after.
    const bool finished = (co_await std::move(waiting)).has_value();
    co_return finished&& m_calls ? Step::goOn : Step::endBatch;
}

std::optional<QJsonObject> ToolBatch::conversationalTurnRefusal(const ToolBatchCallGate& gate) const {
    // Only the model's clean envelope passes: taint makes a write on a greeting more suspect.
    if (gate.authority.hasProviderEnvelope) return std::nullopt;
    if (!m_calls->m_directPaths.terminalPrompt.conversationalTurn(m_start.authorityEpoch)) return std::nullopt;
    if (!isGuardedTerminalMutation(gate.gated.tool)) return std::nullopt;
    return ToolBatchRules::conversationalTurnBlockedResult(gate.gated.wireText());
}

QCoro::Task<ToolBatch::Step> ToolBatch::coordinateWithLocalEffects(ToolBatchCallGate& gate) {
    const quint64 epoch = m_start.authorityEpoch;
    const bool trusted = gate.trusted();

    // A running workspace switch of the turn holds back every call, whatever its tool.
    if (const auto workspaceSwitch = m_calls->m_directPaths.workspaceSwitch.holding(epoch, trusted)) {
        QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*workspaceSwitch);
        const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
        if (!outcome || !m_calls) co_return Step::endBatch;
        if (outcome->handled) {
            answer(gate.call, ToolBatchRules::workspaceSwitchAnswer(gate.gated.tool, outcome->result));
            co_return Step::answered;
        }
    }

    // So does a local delivery into an application.
    if (const auto delivery = m_calls->m_directPaths.appDelivery.holding(epoch, trusted)) {
        QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*delivery);
        const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
        if (!outcome || !m_calls) co_return Step::endBatch;
        // An earlier request's delivery, still running when the user spoke again, answers nothing here.
        const bool earlierRequest = m_calls->m_directPaths.appDelivery.carriedAcrossUserWords();
        switch (earlierRequest ? ToolBatchRules::LocalAppAnswer::judgeAlone
                               : ToolBatchRules::localAppDeliveryAnswer(*outcome, gate.gated.tool, gate.gated.args)) {
        case ToolBatchRules::LocalAppAnswer::answer:
            answer(gate.call, ToolBatchRules::appDeliveryAnswer(gate.gated.tool, outcome->result));
            co_return Step::answered;
        case ToolBatchRules::LocalAppAnswer::refuse:
            answer(gate.call, ToolBatchRules::otherTextAfterLocalDeliveryResult(outcome->result));
            co_return Step::answered;
        case ToolBatchRules::LocalAppAnswer::judgeAlone: break;
        }
    }

    // The local terminal prompt of the turn answers a status read, the canvas state or a
    // creation that its draft binding makes needless.
    const QString name = gate.gated.wireText();
    const std::optional<ToolName> tool = gate.gated.tool;
    const bool promptOpen = !trusted || m_calls->m_directPaths.terminalPrompt.arbiter().retainsLocalEffect(epoch);
    if (const auto prompt = m_calls->m_directPaths.terminalPrompt.holding(epoch, trusted);
        prompt && tool && (toolRow(*tool).has(ToolTrait::terminalStateRead) || tool == ToolName::createTerminal)) {
        QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*prompt);
        const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
        if (!outcome || !m_calls) co_return Step::endBatch;
        if (std::optional<QJsonObject> answered =
                ToolBatchRules::localPromptAnswer(*tool, outcome->handled, outcome->result)) {
            answer(gate.call, std::move(*answered));
            co_return Step::answered;
        }
    }

    // A prompt, read or canvas call of the turn is answered by the local prompt that handled it
    // only when it names the same effect; any other goes on to be judged by itself.
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    if (!promptOpen || !ToolDispatchAuthorityPolicy::shouldAwaitDirectTerminalPlanBeforeProvider(
                           name, paths.terminalPrompt.epoch(), epoch, paths.terminalPrompt.task().has_value()))
        co_return Step::goOn;
    QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*paths.terminalPrompt.task());
    const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
    if (!outcome || !m_calls) co_return Step::endBatch;
    const std::optional<QString> boundTerminal = boundTerminalOf(orchestrator(), gate.gated.args);
    if (!tool || !ToolBatchRules::localPromptOutcomeAnswersCall(*outcome, *tool, boundTerminal, gate.gated.args))
        co_return Step::goOn;
    // The local prompt's delivery is an entry of the gate's request table: the same delivery
    // from the model is answered from that one entry, found by the local call, not by the
    // model's own spelling of the arguments.
    if (std::optional<QJsonObject> twin = requestTableAnswer(*outcome)) {
        answer(gate.call, std::move(*twin));
        co_return Step::answered;
    }
    QJsonObject result = outcome->result;
    if (TerminalDeliveryReconciliation::consumeLocalTerminalStructuralReplanReceipt(name, result)) {
        // A refusal the model will never hear leaves the turn's replan untouched.
        if (!isLive() || isCancelledCall(gate.call)) co_return Step::answered;
        m_calls->applyStructuralReplanLimit(result, epoch);
    }
    result.insert(QStringLiteral("deduplicated"), true);
    result.insert(GateKeys::kLocalReceiptTool, name);
    answer(gate.call, std::move(result));
    co_return Step::answered;
}

std::optional<QJsonObject> ToolBatch::requestTableAnswer(const DirectPathOutcome& outcome) const {
    const Orchestrator* gateway = orchestrator();
    if (!gateway || !outcome.gateCall) return std::nullopt;
    const std::optional<RequestDeliveries::Twin> twin =
        gateway->requestDeliveries().twinOfCall(m_start.conversationID, *outcome.gateCall);
    if (!twin) return std::nullopt;
    return twin->answer;
}

void ToolBatch::markProviderFamilyEffect(const ToolBatchCallGate& gate) {
    const std::optional<ToolName> tool = gate.gated.tool;
    VoiceTurn& turn = m_calls->m_host.turn();
    const quint64 epoch = m_start.authorityEpoch;
    if (tool && toolRow(*tool).has(ToolTrait::terminalLaunch))
        turn.markProviderEffect(VoiceTurn::ProviderEffect::terminalSurface, epoch);
    else if (isGuardedTerminalMutation(tool))
        turn.markProviderEffect(VoiceTurn::ProviderEffect::terminalPrompt, epoch);
    else if (ToolDispatchAuthorityPolicy::isNonTerminalEffectTool(gate.gated.wireText()))
        turn.markProviderEffect(VoiceTurn::ProviderEffect::nonTerminal, epoch);
}

}  // namespace qm
