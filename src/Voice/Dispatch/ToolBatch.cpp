#include "Voice/Dispatch/ToolBatch.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Dispatch/CallSemanticAuthority.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Dispatch/ToolBatchRules.h"
#include "Voice/Dispatch/VoiceCallContext.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceDispatchPolicy.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcToolBatch, "voice")

namespace qm {

namespace {

// Resumes the awaiting coroutine from the event loop.
struct EventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Chosen in a plain function: GCC 12 destroys the temporaries of a conditional expression
// inside a coroutine twice.
QString activityLabel(const ToolBatchGatedCall& gated) {
    return gated.tool ? ToolSurface::activityLabel(*gated.tool, gated.args)
                      : ToolSurface::activityLabel(gated.wireText(), gated.args);
}

}  // namespace

ToolBatch::ToolBatch(QPointer<VoiceToolCalls> calls, ToolBatchStart start)
    : m_calls(std::move(calls)), m_start(std::move(start)), m_evidence(*this, m_start) {}

SharedTask<> ToolBatch::start(QPointer<VoiceToolCalls> calls, ToolBatchStart start) {
    auto batch = std::make_shared<ToolBatch>(std::move(calls), std::move(start));
    return SharedTask<>([batch](std::stop_token stop) { return run(batch, std::move(stop)); });
}

QCoro::Task<> ToolBatch::run(std::shared_ptr<ToolBatch> batch, std::stop_token stop) {
    batch->m_stop = std::move(stop);
    co_await EventLoopTurn{};
    if (!batch->m_calls) co_return;
    batch->m_mediaWaitOpen = batch->m_start.hasMediaCall;
    QCoro::Task<> gating = batch->gate();
    co_await std::move(gating);
    batch->closingStep();
}

Orchestrator* ToolBatch::orchestrator() const { return m_calls ? m_calls->orchestrator() : nullptr; }

const VoiceTurn& ToolBatch::turn() const { return m_calls->m_host.turn(); }

Clock& ToolBatch::clock() const { return *m_calls->m_services.clock; }

bool ToolBatch::witnessedSegmentOpen() const {
    const std::optional<qint64> segment = m_calls->m_host.turn().locallyWitnessedAuthoritySegment();
    return segment && m_calls->m_host.transcriber().currentSegmentIdentifier() == segment;
}

bool ToolBatch::witnessedFinalDue() const {
    const std::optional<qint64> segment = m_calls->m_host.turn().locallyWitnessedAuthoritySegment();
    return segment && m_calls->m_host.transcriber().awaitsFinal(*segment);
}

double ToolBatch::uptimeSeconds() const { return m_calls->m_host.uptimeSeconds(); }

void ToolBatch::showAwaitingFinalWords(bool waiting) {
    AppState& state = m_calls->m_state;
    const QString hint = ToolBatchEvidence::awaitingFinalWordsHint();
    if (waiting)
        state.setActivityHint(hint);
    else if (state.activityHint() == hint)
        state.setActivityHint(QString());
}

bool ToolBatch::isCancelledCall(const FunctionCallPayload& call) const {
    return call.id && m_calls->m_cancelledToolIDs.contains(*call.id);
}

bool ToolBatch::isLive() const {
    if (!m_calls) return false;
    const VoiceToolCalls::Host& host = m_calls->m_host;
    return host.isActive() && !host.privacyPurgeInProgress() && host.sessionGeneration() == m_start.sessionGeneration &&
           host.client().isCurrentConnectionGeneration(m_start.connectionGeneration) &&
           m_calls->m_host.turn().epoch() == m_start.authorityEpoch && !isCancelled();
}

QCoro::Task<> ToolBatch::gate() {
    if (m_start.previous) {
        QCoro::Task<bool> previous = m_start.previous->wait(m_stop);
        co_await std::move(previous);
        m_start.previous.reset();
    }
    if (!isLive()) co_return;

    VoiceToolCalls& calls = *m_calls;
    const quint64 epoch = m_start.authorityEpoch;
    // Again here: a delivery may have finished while the batch before this one ran.
    TerminalDeliveryReplayPartition again =
        calls.partition(m_start.partition.freshCalls, epoch, m_start.intentText, m_start.intentIsFinal,
                        m_start.untrusted, m_start.conversationID, m_start.sessionGeneration);
    if (!again.completedResponses.isEmpty())
        calls.deliverToolResponses(again.completedResponses, m_start.sessionGeneration, m_start.connectionGeneration,
                                   epoch, m_start.deliveryToken, isCancelled());
    if (again.freshCalls.isEmpty()) {
        m_closed = true;
        co_return;
    }
    m_callsToGate = again.freshCalls;
    QStringList resolvedNames;
    for (const FunctionCallPayload& call : std::as_const(m_callsToGate)) resolvedNames.append(call.toolWireName());
    m_batchKeepsAppPlanner = SemanticAppPlannerLifetimePolicy::batchKeepsAppPlanner(resolvedNames);

    QCoro::Task<bool> gathering = gatherEvidence();
    if (!co_await std::move(gathering)) co_return;

    const VoiceTurn& turn = m_calls->m_host.turn();
    m_batchUntrusted =
        m_start.untrusted || turn.untrustedToolContextEpoch() == epoch || turn.providerEchoSuspectEpoch() == epoch;
    m_batchAuthorityText = ToolBatchRules::batchAuthorityText(turn, epoch, m_snapshot.text);
    TerminalCreateBatchStage::Batch creates{
        m_start.partition.activeCalls,
        m_start.partition.successfulCompletedCreateCallIDs + again.successfulCompletedCreateCallIDs,
        m_start.partition.nonSuccessfulCompletedCreateCallIDs + again.nonSuccessfulCompletedCreateCallIDs,
        m_batchAuthorityText, m_batchUntrusted};
    QCoro::Task<> checking = m_createBatch.settle(m_calls, m_start, std::move(creates), m_callsToGate, m_stop);
    co_await std::move(checking);
    if (!isLive()) co_return;

    QCoro::Task<> walking = walk();
    co_await std::move(walking);
}

QCoro::Task<bool> ToolBatch::gatherEvidence() {
    const quint64 epoch = m_start.authorityEpoch;
    const bool promptTool = std::any_of(m_callsToGate.cbegin(), m_callsToGate.cend(), [](const auto& call) {
        return ToolBatchRules::callHas(call, ToolTrait::localFinalWait);
    });
    QCoro::Task<Snapshot> snapshotting =
        m_evidence.stabilizedAuthoritySnapshot(std::chrono::milliseconds(promptTool ? 150 : 80), m_stop);
    m_snapshot = co_await std::move(snapshotting);
    if (!m_calls) co_return false;

    if (m_calls->m_services.traces)
        m_calls->m_services.traces->mark(m_calls->m_host.turn().activeVoiceActionTraceEpoch() == epoch
                                             ? m_calls->m_host.turn().activeVoiceActionTraceID()
                                             : std::nullopt,
                                         VoiceActionTraceStage::authorityReady);

    // Media calls whose query the user's final words do not bind wait for the provider's
    // transcript of the same turn.
    const QString bindingText =
        ToolBatchRules::finalAuthorityText(m_calls->m_host.turn(), epoch).value_or(m_snapshot.text);
    QList<ToolSurface::ResolvedToolCall> mediaCalls;
    for (const FunctionCallPayload& call : std::as_const(m_callsToGate)) {
        if (ToolBatchRules::callHas(call, ToolTrait::mediaPlay) &&
            !IntentAuthority::mediaQueryIsStrictlyBound(call.toolArgs, bindingText, false))
            mediaCalls.append({*call.tool, call.toolArgs});
    }
    if (!mediaCalls.isEmpty()) {
        QCoro::Task<QString> waiting = m_evidence.providerAuthorityEvidence(mediaCalls, m_stop);
        m_mediaEvidence = co_await std::move(waiting);
        if (!m_calls) co_return false;
    }
    if (!m_snapshot.isFinal) {
        if (!m_mediaEvidence.isEmpty()) {
            m_effectEvidence = m_mediaEvidence;
        } else {
            QCoro::Task<QString> waiting = m_evidence.stableProviderEffectAuthorityEvidence(m_stop);
            m_effectEvidence = co_await std::move(waiting);
            if (!m_calls) co_return false;
        }
    }
    if (m_start.hasMediaCall) {
        finishProviderMediaEvidenceWait();
        m_mediaWaitOpen = false;
    }
    // Another telling of one segment speaks to that segment's words alone: of an utterance of
    // several it would differ from the whole in every word the others hold.
    const VoiceTurn& heard = m_calls->m_host.turn();
    if (heard.utteranceFirstSegment() && heard.utteranceFirstSegment() == heard.locallyWitnessedAuthoritySegment())
        m_otherLocalHearings =
            m_calls->m_host.transcriber().otherHearings(*heard.utteranceFirstSegment(), *heard.utteranceFirstSegment());
    QCoro::Task<> checking = checkServiceTranscript();
    co_await std::move(checking);
    co_return isLive();
}

QCoro::Task<> ToolBatch::checkServiceTranscript() {
    if (!m_calls) co_return;
    const quint64 epoch = m_start.authorityEpoch;
    const VoiceTurn& turn = m_calls->m_host.turn();
    const QString text = turn.providerTranscriptEvidence().currentText(epoch).trimmed();
    const std::optional<qint64> first = turn.utteranceFirstSegment();
    const std::optional<qint64> last = turn.locallyWitnessedAuthoritySegment();
    if (turn.epoch() != epoch || text.isEmpty()) co_return;
    // Where the on-device recogniser listens, the service's words stand only on speech of the
    // user's own: the utterance's audio must hold voice enough for them, and the recogniser
    // must have heard words in it. A cough heard as a request by the service acts on nothing.
    if (m_start.canAwaitLocalFinal && (turn.locallyWitnessedAuthorityEpoch() != epoch || !first || !last ||
                                       !m_calls->m_host.transcriber().holdsSpeechFor(*first, *last, text))) {
        qCInfo(lcToolBatch, "service transcript not borne out by speech in the audio words=%lld",
               static_cast<long long>(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()));
        m_unalignedServiceTranscript = text;
        if (ToolBatchRules::sameSpokenWords(m_effectEvidence, text)) m_effectEvidence.clear();
        if (ToolBatchRules::sameSpokenWords(m_snapshot.text, text)) m_snapshot = {};
        co_return;
    }
    // Without the utterance's audio nothing can vouch for the service's words; the same
    // words as heard here add nothing.
    if (!first || !last || ToolBatchRules::sameSpokenWords(text, m_snapshot.text)) co_return;
    QCoro::Task<TranscriptAlignment> aligning =
        m_calls->m_host.transcriber().checkTranscript(*first, *last, text, m_snapshot.text);
    const TranscriptAlignment verdict = co_await std::move(aligning);
    if (!m_calls) co_return;
    qCInfo(lcToolBatch, "service transcript checked against the audio aligned=%d words=%lld", int(verdict.aligned),
           static_cast<long long>(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()));
    if (verdict.aligned) {
        m_alignedServiceTranscript = text;
        co_return;
    }
    m_unalignedServiceTranscript = text;
    // Words the audio does not bear out say nothing of what the user asked.
    if (ToolBatchRules::sameSpokenWords(m_effectEvidence, text)) m_effectEvidence.clear();
}

QCoro::Task<> ToolBatch::walk() {
    m_createBatch.openWalk();
    for (const FunctionCallPayload& call : std::as_const(m_callsToGate)) {
        if (isCancelled()) break;
        if (!m_calls) co_return;
        if (const auto replay = m_calls->completedComputerUseReplay(m_start.authorityEpoch, m_start.sessionGeneration);
            replay && ToolBatchRules::completedGoalAnswersCall(call)) {
            m_results.append({call.id, call.name, *replay});
            continue;
        }
        if (call.id && m_calls->m_cancelledToolIDs.contains(*call.id) && !m_createBatch.keepsCancelledCall(*call.id))
            continue;
        QCoro::Task<bool> gating = gateCall(call);
        const bool goOn = co_await std::move(gating);
        if (!m_calls) co_return;
        if (!goOn) break;
    }
    close();
}

QCoro::Task<bool> ToolBatch::gateCall(const FunctionCallPayload& call) {
    ToolBatchCallGate callGate{call};
    // The payload was resolved where it arrived; a call that reaches no tool goes on under
    // the model's own name until the gate's refusal answers it.
    callGate.executionAuthority = ToolDispatchAuthorityPolicy::finalAuthorityForExecution(
        call.tool, m_snapshot.text, m_snapshot.isFinal,
        ToolBatchRules::finalAuthorityText(m_calls->m_host.turn(), m_start.authorityEpoch));

    QCoro::Task<Step> stopping = stopOwnedComputerUseIfProviderBlocked();
    if (co_await std::move(stopping) == Step::endBatch || !m_calls) co_return false;
    QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> linking = awaitedLinkProposal(call.tool);
    const std::optional<BrowserLinkSelectionSemanticProposal> proposal = co_await std::move(linking);
    if (!m_calls) co_return false;
    decideAuthority(callGate, proposal);
    m_createBatch.rewrite(callGate);

    settleConfirmationAndSupersession(callGate);
    QCoro::Task<Step> delivering = awaitDirectAppDelivery(callGate);
    if (co_await std::move(delivering) == Step::endBatch || !m_calls) co_return false;
    QCoro::Task<Step> checkpoint = m_ownedTask.checkOwnedComputerUseCheckpoint(callGate);
    if (const Step checked = co_await std::move(checkpoint); checked != Step::goOn || !m_calls)
        co_return checked == Step::answered&& m_calls;
    QCoro::Task<Step> keeping = m_ownedTask.keepCallOnOwnedComputerUse(callGate);
    if (const Step kept = co_await std::move(keeping); kept != Step::goOn || !m_calls)
        co_return kept == Step::answered&& m_calls;
    if (std::optional<QJsonObject> refusal = conversationalTurnRefusal(callGate)) {
        qCInfo(lcToolBatch, "terminal mutation blocked for conversational/status/unbound-retry turn");
        answer(call, std::move(*refusal));
        co_return true;
    }
    if (const std::optional<QString> refused =
            ToolBatchRules::routeByUsersWords(callGate, m_snapshot.text, m_mediaEvidence)) {
        answer(call, GateResults::failedResult(*refused));
        co_return true;
    }
    QCoro::Task<Step> coordinating = coordinateWithLocalEffects(callGate);
    const Step coordinated = co_await std::move(coordinating);
    if (coordinated == Step::endBatch || !m_calls) co_return false;
    if (coordinated == Step::answered) co_return true;
    if (callGate.gated.tool == ToolName::createTerminal)
        if (std::optional<QJsonObject> refused = m_createBatch.admit(call, m_calls->m_cancelledToolIDs)) {
            answer(call, std::move(*refused));
            co_return true;
        }
    markProviderFamilyEffect(callGate);
    if (const std::optional<QString> refused = ToolBatchRules::routeBrowserSurface(callGate, m_snapshot.text)) {
        answer(call, GateResults::failedResult(*refused));
        co_return true;
    }
    QCoro::Task<bool> running = runGatedCall(std::move(callGate));
    co_return co_await std::move(running);
}

bool ToolBatch::userChoseLink(const FunctionCallPayload& call,
                              const std::optional<BrowserLinkSelectionSemanticProposal>& proposal) const {
    if (!ToolBatchRules::callHas(call, ToolTrait::pageLinkClick)) return false;
    const std::optional<qint64> proposedNumber = BrowserLinkSelectionAuthorityPolicy::proposedNumber(
        proposal, call.tool, VoiceDispatchPolicy::numberArgument(call.toolArgs));
    const bool authorized =
        BrowserLinkSelectionAuthorityPolicy::authorizes(proposal, proposedNumber, proposal.has_value(), false, false);
    const DirectLocalPaths& paths = m_calls->m_directPaths;
    qCInfo(lcToolBatch,
           "browser ordinal capability resolved=%s epoch_match=%d task=%d cached=%d awaited=%d proposed=%lld "
           "authorized=%d",
           qUtf8Printable(call.toolWireName()), paths.browserLink.serves(m_start.authorityEpoch) ? 1 : 0,
           paths.browserLink.task() ? 1 : 0, paths.browserLink.proposal() ? 1 : 0, proposal ? 1 : 0,
           static_cast<long long>(proposedNumber.value_or(0)), authorized ? 1 : 0);
    return authorized;
}

void ToolBatch::decideAuthority(ToolBatchCallGate& gate,
                                const std::optional<BrowserLinkSelectionSemanticProposal>& proposal) {
    const FunctionCallPayload& call = gate.call;
    const bool linkChosen = userChoseLink(call, proposal);
    const VoiceTurn& turnNow = m_calls->m_host.turn();
    CallSemanticAuthority::Inputs inputs;
    inputs.tool = call.tool;
    inputs.providerName = call.name;
    inputs.providerArgs = call.args;
    inputs.providerCallID = call.id;
    inputs.executionAuthority = gate.executionAuthority;
    inputs.linkSelectionAuthorized = linkChosen;
    inputs.snapshotText = m_snapshot.text;
    inputs.snapshotIsFinal = m_snapshot.isFinal;
    inputs.batchUntrusted = m_batchUntrusted;
    inputs.effectEvidence = m_effectEvidence;
    inputs.conversationID = m_start.conversationID;
    inputs.authorityEpoch = m_start.authorityEpoch;
    inputs.providerEchoSuspectEpoch = turnNow.providerEchoSuspectEpoch();
    inputs.locallyWitnessedAuthorityEpoch = turnNow.locallyWitnessedAuthorityEpoch();
    inputs.latestUserIntentIsFinal = turnNow.latestUserIntentIsFinal();
    gate.authority = CallSemanticAuthority::decide(inputs);
    qCInfo(lcToolBatch, "%s", qUtf8Printable(CallSemanticAuthority::logLine(inputs, gate.authority)));

    gate.gated = {call.tool, call.toolArgs, {}};
    if (!call.tool) gate.gated.unresolvedName = call.name;
    if (linkChosen && proposal)
        gate.regate(ToolName::clickBrowserLink, ToolBatchRules::userChosenLinkArgs(call.toolArgs, *proposal));
}

VoiceCallContext::Built ToolBatch::callContext(const ToolBatchCallGate& gate) {
    VoiceToolCalls& calls = *m_calls;
    const VoiceTurn& turn = calls.m_host.turn();
    const FunctionCallPayload& call = gate.call;
    const quint64 epoch = m_start.authorityEpoch;
    VoiceCallContext::Inputs inputs;
    inputs.authorityEpoch = epoch;
    inputs.requestEpoch = m_start.requestEpoch;
    inputs.sessionGeneration = m_start.sessionGeneration;
    inputs.conversationID = m_start.conversationID;
    inputs.snapshotText = m_snapshot.text;
    inputs.snapshotIsFinal = m_snapshot.isFinal;
    inputs.mediaEvidence = m_mediaEvidence;
    inputs.providerCallID = call.id;
    if (call.tool) inputs.providerCall = ToolSurface::ResolvedToolCall{*call.tool, call.toolArgs};
    if (gate.gated.tool) inputs.gatedCall = ToolSurface::ResolvedToolCall{*gate.gated.tool, gate.gated.args};
    inputs.executionAuthority = gate.executionAuthority;
    inputs.authority = gate.authority;
    inputs.boundConfirmation = gate.boundConfirmation;
    inputs.confirmationContext = gate.confirmationContext;
    inputs.mediaAuthorityText = gate.mediaAuthorityText;
    inputs.mediaServiceAuthorityText = gate.mediaServiceAuthorityText;
    // Only the workflow the owned-task stages steered this call with lends its authority.
    if (gate.ownedTaskSteered) inputs.ownedWorkflow = gate.workflowSnapshot;
    for (const FunctionCallPayload& other : std::as_const(m_callsToGate))
        if (other.id && other.tool == ToolName::createTerminal) inputs.freshCreateCallIDs.insert(*other.id);
    inputs.prohibitsImplicitTerminalRetry =
        calls.earlierReplanStillPending(epoch, m_start.conversationID, m_start.sessionGeneration);
    if (calls.m_services.memory) inputs.recentUserIntents = calls.m_services.memory->recentUserMessages(12);
    inputs.providerTranscript = m_alignedServiceTranscript;
    inputs.unalignedProviderTranscript = m_unalignedServiceTranscript;
    inputs.otherLocalHearings = m_otherLocalHearings;
    if (const auto first = turn.utteranceFirstSegment(), last = turn.locallyWitnessedAuthoritySegment(); first && last)
        inputs.unsureWords = calls.m_host.transcriber().unsureWords(*first, *last);
    inputs.providerEchoSuspectEpoch = turn.providerEchoSuspectEpoch();
    if (turn.activeVoiceActionTraceEpoch() == epoch) inputs.voiceActionTraceID = turn.activeVoiceActionTraceID();
    VoiceCallContext::Built built = VoiceCallContext::build(inputs);
    built.context.batchStop = m_stop;
    built.context.connectionGeneration = m_start.connectionGeneration;
    VoiceCallContext::logJudgedWords(call.id, m_snapshot.isFinal, built.context);
    return built;
}

std::optional<QJsonObject> ToolBatch::answerWithoutRunning(const ToolBatchGatedCall& gated,
                                                           const VoiceCallContext::Built& built) {
    if (built.mediaTool) {
        Orchestrator* gate = orchestrator();
        if (gate && gated.tool)
            if (std::optional<QJsonObject> replay =
                    gate->duplicateReplayIfPresent(*gated.tool, gated.args, built.context))
                return replay;
        if (!m_calls->claimMediaAction(m_start.authorityEpoch)) return ToolBatchRules::mediaAlreadyAttemptedResult();
    }
    return ToolBatchRules::observationReplay(m_observations, gated.tool, gated.args);
}

QCoro::Task<bool> ToolBatch::runGatedCall(ToolBatchCallGate gate) {
    const FunctionCallPayload& call = gate.call;
    const quint64 epoch = m_start.authorityEpoch;
    VoiceCallContext::Built built = callContext(gate);
    ToolBatchGatedCall gated = gate.gated;
    // The context may add arguments; the tool stays the one gated.
    if (built.gatedCall) gated.args = std::move(built.gatedCall->args);
    if (std::optional<QJsonObject> answered = answerWithoutRunning(gated, built)) {
        answer(call, std::move(*answered));
        co_return true;
    }

    VoiceToolCalls& calls = *m_calls;
    const int computerUseStep = calls.showCallActivity(
        epoch, activityLabel(gated), built.computerControl && gated.tool != ToolName::listScreenElements);
    if (calls.m_services.usage) calls.m_services.usage->recordToolCall(gated.wireText());

    const bool createMember = gated.tool == ToolName::createTerminal && m_createBatch.isMember(call.id);
    const bool committedAtAdmission = m_createBatch.batchCommitted();
    auto callEffectCommitted = std::make_shared<bool>(false);
    QCoro::Task<QJsonObject> executing =
        execute(call, gated, built.context, createMember ? callEffectCommitted : nullptr);
    QJsonObject result = co_await std::move(executing);
    if (!m_calls) co_return false;
    if (createMember)
        m_createBatch.afterMember(*m_calls, call.id, result, committedAtAdmission || *callEffectCommitted);

    if (built.computerControl)
        result = ComputerControlOutcomeJudge::annotate(
            std::move(result), ToolBatchRules::computerControlFallbackFailureCode(gated.tool, gated.args));
    QCoro::Task<bool> adopting = m_ownedTask.adoptOwnedComputerUseResult(gated, result, built.computerControl);
    // A provider block stopped the task and the session: the batch end answers this call.
    if (!co_await std::move(adopting) || !m_calls) co_return false;
    if (built.computerControl && !isLive()) {
        // The answer is kept: the batch end delivers it with the calls it did not get to.
        if (std::optional<QJsonObject> finished =
                finish(call, gated, std::move(result), built.mediaTool, computerUseStep))
            answer(call, *finished);
        co_return false;
    }
    QCoro::Task<> recording = m_ownedTask.recordOwnedComputerUseStep(gate, gated, result);
    co_await std::move(recording);
    if (!m_calls) co_return false;
    ToolBatchRules::rememberObservation(m_observations, gated.tool, gated.args, result);

    if (!built.context.authorityIsFinal) {
        const VoiceTurn& now = m_calls->m_host.turn();
        if (now.provisionalFinalAuthorityEpoch() == epoch && !now.provisionalFinalAuthorityText().isEmpty())
            m_calls->m_host.validateProvisionalTerminalActions(now.provisionalFinalAuthorityText());
        if (!m_calls) co_return false;
    }
    QCoro::Task<QJsonObject> holding = VoiceToolCalls::holdProvisionalConfirmationUntilFinal(
        m_calls, std::move(result), epoch, m_start.sessionGeneration, m_start.connectionGeneration, m_stop);
    result = co_await std::move(holding);
    if (!m_calls) co_return false;
    if (std::optional<QJsonObject> finished = finish(call, gated, std::move(result), built.mediaTool, computerUseStep))
        answer(call, *finished);
    // A batch gone stale while this call ran keeps its answer but gates nothing more: the
    // calls after it are answered as not run.
    co_return isLive();
}

bool ToolBatch::shouldCancelCall(const std::optional<QString>& callID, bool callEffectCommitted) const {
    if (!isLive()) return true;
    if (!callID) return false;
    // A member of a committed create batch finishes once its terminal may exist.
    if (m_createBatch.memberKeepsRunning(*callID, callEffectCommitted)) return false;
    return m_calls->m_cancelledToolIDs.contains(*callID);
}

QCoro::Task<QJsonObject> ToolBatch::execute(const FunctionCallPayload& call, ToolBatchGatedCall gated,
                                            ToolExecutionContext context, std::shared_ptr<bool> callEffectCommitted) {
    std::function<bool()> shouldCancel = [batch = weak_from_this(), id = call.id, callEffectCommitted] {
        const std::shared_ptr<ToolBatch> held = batch.lock();
        return !held || held->shouldCancelCall(id, callEffectCommitted && *callEffectCommitted);
    };
    std::function<void()> effectDidCommit;
    if (callEffectCommitted) effectDidCommit = [callEffectCommitted] { *callEffectCommitted = true; };
    if (const auto& run = m_calls->m_services.executeToolCall) {
        QCoro::Task<QJsonObject> executing =
            run(gated.wireText(), gated.args, std::move(context), std::move(shouldCancel));
        co_return co_await std::move(executing);
    }
    Orchestrator* gate = orchestrator();
    if (!gate) co_return ToolResults::notAvailable();
    if (!gated.tool)
        co_return gate->refuseUnresolvedCall(
            gated.unresolvedName, call.refusal.value_or(ToolSurface::unresolvedCallRefusal(gated.unresolvedName)),
            context);
    QCoro::Task<QJsonObject> executing = gate->executeAdmitted(*gated.tool, gated.args, std::move(context),
                                                               std::move(shouldCancel), std::move(effectDidCommit));
    co_return co_await std::move(executing);
}

std::optional<QJsonObject> ToolBatch::finish(const FunctionCallPayload& call, const ToolBatchGatedCall& executed,
                                             QJsonObject result, bool mediaTool, int computerUseStep) {
    VoiceToolCalls& calls = *m_calls;
    const quint64 epoch = m_start.authorityEpoch;

    if (mediaTool && call.tool != executed.tool)
        result.insert(QStringLiteral("service_routing"),
                      QStringLiteral("The user's named service was enforced as %1.").arg(executed.wireText()));

    bool claimed = false;
    if (TerminalDeliveryReconciliation::consumeLocalTerminalStructuralReplanReceipt(executed.wireText(), result)) {
        if (!isLive() || isCancelledCall(call)) {
            // Never shown to the model, so its capability must not outlive it.
            calls.retireReplanCapability(result, epoch);
            return std::nullopt;
        }
        claimed = calls.m_terminalStructuralReplanTurnGate.claimedEpoch != epoch;
        calls.applyStructuralReplanLimit(result, epoch);
    }
    if (!claimed) calls.settleReplanBySuccess(executed.tool, result, epoch);
    calls.earlierReplanStillPending(epoch, m_start.conversationID, m_start.sessionGeneration);

    const QJsonValue provenance = result.take(GateKeys::kResultProvenanceTool);
    if (!claimed)
        calls.noteUntrustedToolContext(epoch, m_start.sessionGeneration,
                                       provenance.isString() ? provenance.toString() : executed.wireText(),
                                       executed.args, result);
    if (isCancelledCall(call) && result.value(QStringLiteral("status")).toString() != QLatin1String("cancelled"))
        result.insert(QStringLiteral("cancellation_note"),
                      QStringLiteral("Cancellation arrived after execution began; this is the observed outcome."));
    result.insert(GateKeys::kLocalReceiptTool, executed.wireText());
    // A verified whole goal ends the owned task now: the rest of the batch is answered from
    // the completed goal instead of acting after it.
    if (const QJsonValue complete = result.value(QStringLiteral("computer_use_complete"));
        complete.isBool() && complete.toBool() && calls.m_directPaths.ownedComputerUse &&
        calls.m_directPaths.ownsComputerUseTurn(epoch, m_start.sessionGeneration))
        calls.m_directPaths.ownedComputerUse->complete(result);
    calls.publishComputerUseStep(computerUseStep, result, isLive());
    return result;
}

void ToolBatch::answer(const FunctionCallPayload& call, QJsonObject result) {
    m_results.append({call.id, call.name, std::move(result)});
}

void ToolBatch::close() {
    m_closed = true;
    VoiceToolCalls& calls = *m_calls;
    const VoiceToolCalls::Host& host = calls.m_host;
    if (host.isActive() && host.sessionGeneration() == m_start.sessionGeneration &&
        calls.m_host.turn().epoch() == m_start.authorityEpoch &&
        !ToolBatchRules::isComputerUseHint(calls.m_state.activityHint()))
        calls.m_state.setActivityHint(QString());
    QSet<QString> answered;
    for (const ToolResponseRecord& record : std::as_const(m_results))
        if (record.id) answered.insert(*record.id);
    for (const FunctionCallPayload& call : std::as_const(m_callsToGate)) {
        if (!call.id || answered.contains(*call.id) || calls.m_cancelledToolIDs.contains(*call.id)) continue;
        m_results.append({call.id, call.name,
                          calls.completedComputerUseReplay(m_start.authorityEpoch, m_start.sessionGeneration)
                              .value_or(ToolBatchRules::notRunResult())});
    }
    calls.deliverToolResponses(std::move(m_results), m_start.sessionGeneration, m_start.connectionGeneration,
                               m_start.authorityEpoch, m_start.deliveryToken, isCancelled());
    m_results.clear();
}

void ToolBatch::finishProviderMediaEvidenceWait() {
    if (m_calls->m_host.turn().finishMediaEvidenceWait(m_start.authorityEpoch))
        m_calls->m_parts.turns.flushPendingUserTranscript();
}

void ToolBatch::closingStep() {
    if (!m_calls) return;
    if (m_mediaWaitOpen) {
        finishProviderMediaEvidenceWait();
        m_mediaWaitOpen = false;
    }
    // A batch its turn left before it was gated still answers every call: the model waits for each.
    if (!m_closed) {
        if (m_callsToGate.isEmpty()) m_callsToGate = m_start.partition.freshCalls;
        close();
    }
    VoiceToolCalls& calls = *m_calls;
    calls.m_toolDispatchTasks.remove(m_start.taskID);
    // The connection that would have driven the owned task's next step is gone: the session
    // drives it itself.
    const DirectLocalPaths& paths = calls.m_directPaths;
    if (paths.ownedComputerUse &&
        paths.ownsComputerUseTurn(calls.m_host.turn().epoch(), calls.m_host.sessionGeneration()) &&
        calls.m_toolDispatchTasks.isEmpty() &&
        !calls.m_host.client().isCurrentConnectionGeneration(m_start.connectionGeneration))
        paths.ownedComputerUse->scheduleContinuation();
    if (m_calls) m_calls->m_host.toolTasksChanged();
}

}  // namespace qm
