#include <functional>
#include <utility>

#include "Core/AppShell/AppState.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/DirectAppDeliveryAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/NamedAppDelivery.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Direct/DirectAppDelivery.h"
#include "Voice/Direct/DirectAppDeliveryText.h"
#include "Voice/Dispatch/LiveOutcomeReports.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcDirectAppDeliveryExecution, "voice")

namespace qm {

namespace {

using DeliveryClaimPhase = LocalProviderEffectArbiter::Phase;

QJsonObject deliveryArguments(const SemanticAppDeliveryPlan& plan) {
    QJsonObject args{{QStringLiteral("name"), plan.target.appName},
                     {QStringLiteral("text"), plan.payload},
                     {QStringLiteral("submit"), plan.submit}};
    if (plan.destination) args.insert(QStringLiteral("context"), *plan.destination);
    if (plan.allowRepeat) args.insert(QStringLiteral("allow_repeat"), true);
    return args;
}

}  // namespace

void DirectAppDelivery::reportDelivery(const QJsonObject& result) {
    m_host.tell(LiveOutcomeReports::externalDelivery(
        {ToolResponseRecord{std::nullopt, wireName(ToolName::deliverAppPrompt), result}},
        m_host.directPaths().ownedComputerUseWorkflow));
}

DirectPathOutcome DirectAppDelivery::payloadBoundaryFailure(const DirectAppDeliveryCapture& capture,
                                                            const std::optional<SemanticAppDeliveryTarget>& resolved) {
    (void)capture;
    m_host.takeTurnOver(LocalReplySuppression::directAppDelivery, true);
    const QJsonObject result{
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("verified"), false},
        {QStringLiteral("effect_committed"), false},
        {QStringLiteral("failure_code"), QStringLiteral("payload_boundary_invalid_wrappers")},
        {QStringLiteral("app"), resolved ? resolved->appName : QStringLiteral("the requested app")},
        {QStringLiteral("error"), QStringLiteral("The exact payload boundary could not be proven from the final user "
                                                 "words, so nothing was typed.")},
        {GateKeys::kLocalReceiptTool, wireName(ToolName::deliverAppPrompt)}};
    reportDelivery(result);
    return DirectPathOutcome{true, result};
}

bool DirectAppDelivery::deliveryAuthorized(const DirectAppDeliveryCapture& capture, const SemanticAppDeliveryPlan& plan,
                                           bool cancelled) const {
    const DirectCapture& captured = capture.captured;
    const VoiceTurn& turn = m_host.turn();
    // An installed application that is not running (process id 0) is never the bound one.
    const std::optional<RunningApplication> running = m_targets->runningApplication(plan.target.processIdentifier);
    const std::optional<std::pair<quint64, QString>> read = m_session.untrustedObservationOnlyApp();
    DirectAppDeliveryAuthorityPolicy::Facts facts;
    facts.taskIsCancelled = cancelled;
    facts.isActive = m_host.isActive();
    facts.privacyPurgeInProgress = m_host.privacyPurgeInProgress();
    facts.generationMatches = captured.generation == m_host.sessionGeneration();
    facts.epochMatches = captured.epoch == turn.epoch();
    facts.authorityWasFinal = true;
    facts.containedUntrustedContentAtCapture = false;
    facts.containsUntrustedContentNow = turn.untrustedToolContextEpoch() == captured.epoch;
    facts.echoSuspectAtCapture = false;
    facts.providerTranscriptBecameEchoSuspectAfterCapture = turn.providerEchoSuspectEpoch() == captured.epoch;
    facts.externalMediaQuarantinedAtCapture = false;
    facts.externalMediaQuarantinedNow = m_host.externalMediaQuarantined();
    facts.appIdentityIsCurrent = running && running->id == plan.target.appId;
    facts.untrustedContentIsOnlyTargetObservation =
        read && read->first == captured.epoch &&
        IntentAuthority::sameApplicationName(read->second, plan.target.appName);
    return DirectAppDeliveryAuthorityPolicy::authorizes(facts);
}

bool DirectAppDelivery::deliveryEnvironmentIsValid(const DirectAppDeliveryCapture& capture) const {
    const LocalProviderEffectArbiter& arbiter = m_host.directPaths().appDelivery.arbiter();
    return m_host.isActive() && !m_host.privacyPurgeInProgress() &&
           m_host.sessionGeneration() == capture.captured.generation && arbiter.claim &&
           arbiter.claim->ownerEpoch == m_host.turn().epoch();
}

QCoro::Task<QJsonObject> DirectAppDelivery::executeDelivery(const DirectAppDeliveryCapture& capture,
                                                            const SemanticAppDeliveryPlan& plan, QString callID,
                                                            std::stop_token stop) {
    const DirectCapture& captured = capture.captured;
    const QJsonObject args = deliveryArguments(plan);
    ToolExecutionContext context;
    context.userIntent = capture.utterance;
    context.authorityIsFinal = true;
    context.containsUntrustedContent = false;
    context.conversationID = m_host.toolConversationID();
    context.callID = callID;
    context.sessionGeneration = static_cast<int>(captured.generation);
    context.userIntentEpoch = captured.epoch;
    const VoiceTurn& turn = m_host.turn();
    if (turn.activeVoiceActionTraceEpoch() == captured.epoch)
        context.voiceActionTraceID = turn.activeVoiceActionTraceID();
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalCognitionAppDeliveryPlan;
    context.cognitionAppDeliveryPayload = plan.payload;

    VoiceSessionServices& services = m_host.directServices();
    const QString tool = wireName(ToolName::deliverAppPrompt);
    if (services.state) services.state->setActivityHint(Orchestrator::activityLabel(tool, args));
    if (services.usage) services.usage->recordToolCall(tool);
    QPointer<DirectAppDelivery> self(this);
    std::function<bool()> shouldCancel = [self, capture, callID, stop] {
        if (!self || !self->deliveryEnvironmentIsValid(capture)) return true;
        const std::optional<LocalProviderEffectArbiter::Claim>& claim =
            self->m_host.directPaths().appDelivery.arbiter().claim;
        if (claim->callID != callID) return true;
        return stop.stop_requested() && claim->phase != DeliveryClaimPhase::committed &&
               claim->phase != DeliveryClaimPhase::finishedHandled;
    };
    std::function<void()> effectDidCommit = [self, callID] {
        if (!self) return;
        std::optional<LocalProviderEffectArbiter::Claim>& claim =
            self->m_host.directPaths().appDelivery.arbiter().claim;
        if (claim && claim->callID == callID && claim->phase == DeliveryClaimPhase::running)
            claim->phase = DeliveryClaimPhase::committed;
    };
    if (const auto& execute = services.executeToolCall) {
        auto executing = execute(tool, args, std::move(context), std::move(shouldCancel));
        co_return co_await std::move(executing);
    }
    Orchestrator* gate = services.orchestrator ? services.orchestrator() : nullptr;
    if (!gate) co_return ToolResults::notAvailable();
    // The gate's own road: its stages, then the trace's result and the turn's last effect.
    auto executing = gate->executeAdmitted(ToolName::deliverAppPrompt, args, std::move(context),
                                           std::move(shouldCancel), std::move(effectDidCommit));
    co_return co_await std::move(executing);
}

QCoro::Task<DirectPathOutcome> DirectAppDelivery::deliver(DirectAppDeliveryCapture capture,
                                                          AppDeliverySemanticProposal proposal,
                                                          std::optional<SemanticAppDeliveryTarget> resolved,
                                                          std::stop_token stop) {
    QPointer<DirectAppDelivery> self(this);
    const DirectCapture& captured = capture.captured;
    const quint64 epoch = captured.epoch;
    std::optional<SemanticAppDeliveryPlan> plan =
        SemanticAppDeliveryPolicy::bind(proposal, capture.utterance, capture.offered);
    if (!plan) {
        qCInfo(lcDirectAppDeliveryExecution,
               "direct app-delivery proposal did not bind operation=%s mode=%s confidence=%s target=%s "
               "prefix_chars=%lld suffix_chars=%lld",
               qPrintable(DirectAppDeliveryText::loggable(proposal.operation)),
               qPrintable(DirectAppDeliveryText::loggable(proposal.submitMode)),
               qPrintable(DirectAppDeliveryText::loggable(proposal.confidence)),
               qPrintable(DirectAppDeliveryText::loggable(proposal.targetKey)),
               static_cast<long long>(proposal.routingPrefix.size()),
               static_cast<long long>(proposal.routingSuffix.size()));
        if (proposal.operation == u"deliver" && proposal.confidence == u"high" &&
            stillCurrent(captured, stop.stop_requested()))
            co_return payloadBoundaryFailure(capture, resolved);
        co_return DirectPathOutcome{};
    }
    // The plan's submit mode is input, never consent, either way: a Return is pressed where the
    // words ask for one and nowhere else, so a plan's Return never stops the plain request.
    const bool asked = IntentAuthority::userWordsRequestSubmission(plan->payload, capture.utterance) == true;
    if (plan->submit != asked)
        qCInfo(lcDirectAppDeliveryExecution, "direct app delivery took its Return from the words submit=%d", asked);
    plan->submit = asked;
    if (m_host.turn().providerEffectEpoch(VoiceTurn::ProviderEffect::app) == epoch) {
        qCInfo(lcDirectAppDeliveryExecution,
               "direct app delivery stood down: the voice model already acted in this "
               "request");
        co_return DirectPathOutcome{};
    }
    if (!deliveryAuthorized(capture, *plan, stop.stop_requested())) co_return DirectPathOutcome{};

    const QString callID = runCallID(LocalToolCallIdentity::Kind::appDelivery, captured.generation, epoch);
    DirectLocalPaths& paths = m_host.directPaths();
    paths.appDelivery.accept(epoch, LocalProviderEffectArbiter::Claim{callID, plan->signature(), capture.utterance,
                                                                      epoch, DeliveryClaimPhase::running});
    m_host.takeTurnOver(LocalReplySuppression::directAppDelivery, true);
    if (paths.appDelivery.arbiter().shouldCancelLocalEffect(callID, deliveryEnvironmentIsValid(capture),
                                                            stop.stop_requested())) {
        paths.appDelivery.arbiter().finish(callID, false);
        co_return DirectPathOutcome{};
    }
    auto executing = executeDelivery(capture, *plan, callID, stop);
    const QJsonObject result = co_await std::move(executing);
    if (!self) co_return DirectPathOutcome{};
    LocalProviderEffectArbiter& arbiter = m_host.directPaths().appDelivery.arbiter();
    VoiceSessionServices& services = m_host.directServices();
    if (arbiter.claim && arbiter.claim->ownerEpoch == m_host.turn().epoch() && services.state)
        services.state->setActivityHint(QString());

    const bool handedOff = result.value(QStringLiteral("computer_use_handoff")).toBool(false) &&
                           m_workflow.adoptObservedWorkflow(result, epoch, captured.generation);
    const bool handled = !handedOff && result.value(QStringLiteral("status")).toString() != u"cancelled";
    arbiter.finish(callID, handled);
    if (handedOff) {
        m_host.turn().clearReplySuppression(LocalReplySuppression::directAppDelivery);
        m_host.turn().clearLocalReceiptAssistantSuppressionTail();
        if (services.state)
            services.state->setActivityHint(QStringLiteral("Computer Use · Navigating to the requested text field…"));
        m_workflow.scheduleContinuation();
    }
    if (!handled) co_return DirectPathOutcome{false, result};
    if (result.value(QStringLiteral("status")).toString() == u"succeeded" && stillCurrent(captured, false)) {
        m_workflow.fenceCompletedGoal(epoch, captured.generation);
        if (paths.ownsComputerUseTurn(epoch, captured.generation)) m_workflow.retire();
    }
    QJsonObject reported = result;
    reported.insert(GateKeys::kLocalReceiptTool, wireName(ToolName::deliverAppPrompt));
    reportDelivery(reported);
    co_return DirectPathOutcome{true, result,
                                LocalEffectIdentity{ToolName::deliverAppPrompt, plan->target.appName, plan->payload}};
}

}  // namespace qm
