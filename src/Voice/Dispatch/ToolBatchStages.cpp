// The per-call stages where the user's words and the session's local fast paths win over
// the model's call: the owned task's provider-block stop, the numbered-link choice, a bound
// confirmation answer, the waits on local effects of the same turn, the conversational
// guard and the explicit routings.
#include <chrono>
#include <memory>
#include <stop_token>

#include <QCoreApplication>
#include <QTimer>

#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Orchestrator/Authority/BrowserSurfaceRouting.h"
#include "Orchestrator/Authority/MediaAuthority.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/TerminalAgentRouting.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Voice/Dispatch/ToolBatch.h"
#include "Voice/Dispatch/ToolBatchRules.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

// How often a wait on a local fast path looks whether its batch went stale.
constexpr auto kLocalWaitPoll = 50ms;

bool isLinkTool(std::optional<ToolName> name) { return name && toolRow(*name).has(ToolTrait::pageLinkClick); }

bool isGuardedTerminalMutation(std::optional<ToolName> name) {
    return name && toolRow(*name).has(ToolTrait::localFinalWait);
}

bool isWorkspaceTool(std::optional<ToolName> name) { return name && toolRow(*name).facade == ToolFacade::workspace; }

// A call not run because the turn's local path already dealt with its request.
QJsonObject notRunAsDuplicate(const QString& note) {
    return {{QStringLiteral("status"), QStringLiteral("cancelled")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("deduplicated"), true},
            {QStringLiteral("note"), note}};
}

// A call of another family than the local effect that carried out the request: it must not
// read as done, and it must not run a second time either.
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

}  // namespace

template <typename T>
QCoro::Task<std::optional<T>> ToolBatch::awaitLocal(SharedTask<T> task) {
    while (true) {
        auto tick = std::make_shared<std::stop_source>();
        std::stop_callback cancelled(m_stop, [tick] { tick->request_stop(); });
        QTimer::singleShot(kLocalWaitPoll, QCoreApplication::instance(), [tick] { tick->request_stop(); });
        QCoro::Task<std::optional<T>> waiting = task.wait(tick->get_token());
        std::optional<T> value = co_await std::move(waiting);
        if (value) co_return value;
        if (!isLive()) co_return std::nullopt;
    }
}

QCoro::Task<ToolBatch::Step> ToolBatch::stopOwnedComputerUseIfProviderBlocked() {
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    const std::optional<OwnedComputerUseWorkflowView>& workflow = paths.ownedComputerUseWorkflow;
    if (!workflow || workflow->epoch != m_start.authorityEpoch || workflow->generation != m_start.sessionGeneration)
        co_return Step::goOn;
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
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    if (paths.browserLinkSelectionEpoch != m_start.authorityEpoch || !paths.browserLinkSelectionTask)
        co_return std::nullopt;
    QCoro::Task<std::optional<std::optional<BrowserLinkSelectionSemanticProposal>>> waiting =
        awaitLocal(*paths.browserLinkSelectionTask);
    const auto proposal = co_await std::move(waiting);
    co_return proposal ? *proposal : std::nullopt;
}

void ToolBatch::settleConfirmationAndSupersession(CallGate& gate) {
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
    if (gate.boundConfirmation) {
        // The user's answer to the question asked wins over what the session started on its own.
        if (paths.appDeliveryEpoch == epoch && paths.appDeliveryTask) paths.appDeliveryTask->cancel();
        if (paths.ownedComputerUseContinuationTask) paths.ownedComputerUseContinuationTask->cancel();
        paths.ownedComputerUseContinuationTask.reset();
    }

    if (!trustedAuthority(gate)) return;
    // A trusted call supersedes the local fast paths of its turn, except an effect already
    // under way, committed or done, which is left to finish.
    if (paths.voiceDeactivationEpoch == epoch) {
        if (paths.voiceDeactivationTask) paths.voiceDeactivationTask->cancel();
        paths.voiceDeactivationTask.reset();
    }
    if (paths.workspaceSwitchEpoch == epoch && paths.workspaceSwitchTask &&
        !paths.workspaceSwitchArbiter.retainsLocalEffect(epoch))
        paths.workspaceSwitchTask->cancel();
    if (paths.appDeliveryEpoch == epoch && paths.appDeliveryTask && paths.appDeliveryAcceptedEpoch != epoch &&
        !m_batchKeepsAppPlanner && SemanticAppPlannerLifetimePolicy::shouldCancelAfterTrustedTool(gate.gated.tool))
        paths.appDeliveryTask->cancel();
    if (paths.terminalPromptEpoch == epoch && paths.terminalPromptTask &&
        !paths.terminalPromptArbiter.retainsLocalEffect(epoch))
        paths.terminalPromptTask->cancel();
}

QCoro::Task<ToolBatch::Step> ToolBatch::awaitDirectAppDelivery(const CallGate& gate) {
    if (gate.boundConfirmation) co_return Step::goOn;
    const quint64 epoch = m_start.authorityEpoch;
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    if (trustedAuthority(gate) && paths.appDeliveryAcceptedEpoch != epoch) co_return Step::goOn;
    if (paths.appDeliveryEpoch != epoch) co_return Step::goOn;
    const std::optional<OwnedComputerUseWorkflowView>& workflow = paths.ownedComputerUseWorkflow;
    if (workflow && workflow->epoch == epoch && !workflow->awaitingUserTurnResolution) co_return Step::goOn;
    if (!paths.appDeliveryTask) co_return Step::goOn;
    QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*paths.appDeliveryTask);
    // Only its end matters here: what the delivery left is read by the stages after.
    const bool finished = (co_await std::move(waiting)).has_value();
    co_return finished&& m_calls ? Step::goOn : Step::endBatch;
}

std::optional<QJsonObject> ToolBatch::conversationalTurnRefusal(const CallGate& gate) const {
    // Only the model's clean envelope passes: taint makes a write on a greeting more suspect.
    if (gate.authority.hasProviderEnvelope) return std::nullopt;
    if (m_calls->m_directPaths.terminalConversationGuardEpoch != m_start.authorityEpoch) return std::nullopt;
    if (!isGuardedTerminalMutation(gate.gated.tool)) return std::nullopt;
    QJsonObject result = GateResults::failedResult(
        QStringLiteral("This turn was a conversational greeting, status question, or unbound retry. Nothing was "
                       "written to any agent."),
        {.verified = true,
         .nothingCommitted = true,
         .failureCode = QStringLiteral("terminal_conversational_turn_blocked")});
    result.insert(GateKeys::kLocalReceiptTool, gate.gated.wireText());
    return result;
}

std::optional<QString> ToolBatch::routeByUsersWords(CallGate& gate) const {
    const QString fallback = gate.authority.callAuthorityText.value_or(m_snapshot.text);
    gate.mediaAuthorityText = fallback;
    gate.mediaServiceAuthorityText = fallback;
    if (trustedAuthority(gate)) return std::nullopt;

    const auto take = [&gate](const IntentAuthority::ExplicitMediaRoutingDecision& decision) {
        if (const auto* proceed = decision.proceeding()) gate.regate(*proceed);
    };
    // Only a media call is rerouted by the media words: for any other call the router would
    // start again from the model's call and undo what the stages before rewrote.
    if (ToolBatchRules::callHas(gate.call, ToolTrait::media)) {
        const IntentAuthority::MediaAuthorityRouting media = IntentAuthority::routeMediaCallWithProviderAuthority(
            *gate.call.tool, gate.call.toolArgs, m_snapshot.text, m_mediaEvidence);
        if (const auto* refused = media.decision.rejection()) return refused->message;
        take(media.decision);
        gate.mediaAuthorityText = media.authorityIntent;
        gate.mediaServiceAuthorityText = media.serviceIntent;
    } else {
        gate.mediaAuthorityText = m_snapshot.text;
        gate.mediaServiceAuthorityText = m_snapshot.text;
    }
    // A call that reaches no tool keeps the model's text: only the terminal facade's own
    // actions are held by the words then.
    const IntentAuthority::ExplicitMediaRoutingDecision agent =
        gate.gated.tool
            ? IntentAuthority::routeExplicitTerminalAgent(*gate.gated.tool, gate.gated.args, m_snapshot.text)
            : IntentAuthority::routeExplicitTerminalAgent(gate.gated.wireText(), gate.gated.args, m_snapshot.text);
    if (const auto* refused = agent.rejection()) return refused->message;
    take(agent);
    if (gate.gated.tool)
        take(IntentAuthority::routeExplicitNamedAppDelivery(*gate.gated.tool, gate.gated.args, fallback));
    return std::nullopt;
}

std::optional<QString> ToolBatch::routeBrowserSurface(CallGate& gate) const {
    // A call that reaches no tool is no browser call.
    if (trustedAuthority(gate) || !gate.gated.tool) return std::nullopt;
    const IntentAuthority::ExplicitMediaRoutingDecision surface =
        IntentAuthority::routeExplicitBrowserSurface(*gate.gated.tool, gate.gated.args, m_snapshot.text);
    if (const auto* refused = surface.rejection()) return refused->message;
    if (const auto* proceed = surface.proceeding()) gate.regate(*proceed);
    return std::nullopt;
}

QCoro::Task<ToolBatch::Step> ToolBatch::coordinateWithLocalEffects(CallGate& gate) {
    const quint64 epoch = m_start.authorityEpoch;
    const bool trusted = trustedAuthority(gate);

    // A running workspace switch of the turn holds back every call, whatever its tool.
    if (const DirectLocalPaths& paths = m_calls->m_directPaths;
        (!trusted || paths.workspaceSwitchArbiter.retainsLocalEffect(epoch)) && paths.workspaceSwitchEpoch == epoch &&
        paths.workspaceSwitchTask) {
        QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*paths.workspaceSwitchTask);
        const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
        if (!outcome || !m_calls) co_return Step::endBatch;
        if (outcome->handled) {
            answer(gate.call,
                   isWorkspaceTool(gate.gated.tool) ? deduplicated(outcome->result) : carriedOutLocallyResult());
            co_return Step::answered;
        }
    }

    // So does a local delivery into an application.
    if (const DirectLocalPaths& paths = m_calls->m_directPaths; (!trusted || paths.appDeliveryAcceptedEpoch == epoch) &&
                                                                paths.appDeliveryEpoch == epoch &&
                                                                paths.appDeliveryTask) {
        QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*paths.appDeliveryTask);
        const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
        if (!outcome || !m_calls) co_return Step::endBatch;
        if (ToolBatchRules::localAppDeliveryAnswersCall(outcome->handled, outcome->result)) {
            QJsonObject result = carriedOutLocallyResult();
            if (!SemanticAppPlannerLifetimePolicy::shouldCancelAfterTrustedTool(gate.gated.tool)) {
                result = deduplicated(outcome->result);
                // The local path told the user itself.
                result.insert(GateKeys::kSemanticFeedbackReported, true);
            }
            answer(gate.call, std::move(result));
            co_return Step::answered;
        }
    }

    // The local terminal prompt of the turn answers a status read, the canvas state or a
    // creation that its draft binding makes needless.
    const QString name = gate.gated.wireText();
    const std::optional<ToolName> tool = gate.gated.tool;
    const bool promptOpen = !trusted || m_calls->m_directPaths.terminalPromptArbiter.retainsLocalEffect(epoch);
    if (const DirectLocalPaths& paths = m_calls->m_directPaths;
        promptOpen && paths.terminalPromptEpoch == epoch && paths.terminalPromptTask && tool &&
        (toolRow(*tool).has(ToolTrait::terminalStateRead) || tool == ToolName::createTerminal)) {
        QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*paths.terminalPromptTask);
        const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
        if (!outcome || !m_calls) co_return Step::endBatch;
        const QJsonObject& result = outcome->result;
        if (outcome->handled) {
            if (tool == ToolName::readTerminal && result.value(QStringLiteral("task_state")).isString()) {
                answer(gate.call, deduplicated(result));
                co_return Step::answered;
            }
            if (tool == ToolName::canvasState &&
                result.value(QStringLiteral("readiness_summary")) == QJsonValue(true)) {
                answer(gate.call, deduplicated(result));
                co_return Step::answered;
            }
            if (tool == ToolName::createTerminal &&
                result.value(GateKeys::kBlocksTerminalCreation) == QJsonValue(true)) {
                answer(gate.call, boundToExistingDraftResult());
                co_return Step::answered;
            }
        }
    }

    // A prompt, read or canvas call of the turn is answered by the local prompt that handled it.
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    if (!promptOpen || !ToolDispatchAuthorityPolicy::shouldAwaitDirectTerminalPlanBeforeProvider(
                           name, paths.terminalPromptEpoch, epoch, paths.terminalPromptTask.has_value()))
        co_return Step::goOn;
    QCoro::Task<std::optional<DirectPathOutcome>> waiting = awaitLocal(*paths.terminalPromptTask);
    const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
    if (!outcome || !m_calls) co_return Step::endBatch;
    if (!outcome->handled) co_return Step::goOn;
    QJsonObject result = outcome->result;
    if (TerminalDeliveryReconciliation::consumeLocalTerminalStructuralReplanReceipt(name, result)) {
        // A refusal the model will never hear leaves the turn's replan untouched.
        if (!isLive() || (gate.call.id && m_calls->m_cancelledToolIDs.contains(*gate.call.id)))
            co_return Step::answered;
        applyStructuralReplanLimit(result);
    }
    result.insert(QStringLiteral("deduplicated"), true);
    result.insert(GateKeys::kLocalReceiptTool, name);
    answer(gate.call, std::move(result));
    co_return Step::answered;
}

void ToolBatch::markProviderFamilyEffect(const CallGate& gate) {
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
