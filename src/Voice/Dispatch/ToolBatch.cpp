#include "Voice/Dispatch/ToolBatch.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Dispatch/CallSemanticAuthority.h"
#include "Voice/Dispatch/ToolBatchRules.h"
#include "Voice/Dispatch/VoiceCallContext.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/ComputerUseReceiptPresentationPolicy.h"
#include "Voice/Session/VoiceDispatchPolicy.h"
#include "Voice/Session/VoiceTurn.h"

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

const QString kComputerUseHintPrefix = QStringLiteral("Computer Use \u00b7");

// The fallback failure code of a computer-control result that names none.
QString fallbackFailureCode(std::optional<ToolName> name, const QJsonObject& args) {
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

}  // namespace

ToolBatch::ToolBatch(QPointer<VoiceToolCalls> calls, ToolBatchStart start)
    : m_calls(std::move(calls)), m_start(std::move(start)) {}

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
    ToolExecutionContext lookup;
    lookup.userIntent = m_start.intentText;
    lookup.authorityIsFinal = m_start.intentIsFinal;
    lookup.containsUntrustedContent = m_start.untrusted;
    lookup.conversationID = m_start.conversationID;
    lookup.sessionGeneration = static_cast<int>(m_start.sessionGeneration);
    lookup.userIntentEpoch = epoch;
    if (calls.m_host.turn().activeVoiceActionTraceEpoch() == epoch)
        lookup.voiceActionTraceID = calls.m_host.turn().activeVoiceActionTraceID();
    Orchestrator* gate = orchestrator();
    TerminalDeliveryReplayPartition again = ToolBatchRules::completedTerminalDeliveryReplayPartition(
        m_start.partition.freshCalls, lookup,
        [gate](ToolName name, const QJsonObject& args, const ToolExecutionContext& context) {
            return gate ? gate->completedTerminalDeliveryReplayIfPresent(name, args, context) : std::nullopt;
        });
    if (!again.completedResponses.isEmpty())
        calls.deliverToolResponses(again.completedResponses, m_start.sessionGeneration, m_start.connectionGeneration,
                                   epoch, m_start.deliveryToken, isCancelled());
    if (again.freshCalls.isEmpty()) co_return;
    m_callsToGate = again.freshCalls;
    QStringList resolvedNames;
    for (const FunctionCallPayload& call : std::as_const(m_callsToGate)) resolvedNames.append(call.toolWireName());
    m_batchKeepsAppPlanner = SemanticAppPlannerLifetimePolicy::batchKeepsAppPlanner(resolvedNames);

    const bool promptTool = std::any_of(m_callsToGate.cbegin(), m_callsToGate.cend(), [](const auto& call) {
        return ToolBatchRules::callHas(call, ToolTrait::localFinalWait);
    });
    QCoro::Task<Snapshot> snapshotting = stabilizedAuthoritySnapshot(std::chrono::milliseconds(promptTool ? 150 : 80));
    m_snapshot = co_await std::move(snapshotting);
    if (!m_calls) co_return;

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
        QCoro::Task<QString> waiting = providerAuthorityEvidence(mediaCalls);
        m_mediaEvidence = co_await std::move(waiting);
        if (!m_calls) co_return;
    }
    if (!m_snapshot.isFinal) {
        if (!m_mediaEvidence.isEmpty()) {
            m_effectEvidence = m_mediaEvidence;
        } else {
            QCoro::Task<QString> waiting = stableProviderEffectAuthorityEvidence();
            m_effectEvidence = co_await std::move(waiting);
            if (!m_calls) co_return;
        }
    }
    if (m_start.hasMediaCall) {
        finishProviderMediaEvidenceWait();
        m_mediaWaitOpen = false;
    }
    if (!isLive()) co_return;

    const VoiceTurn& turn = m_calls->m_host.turn();
    m_batchUntrusted =
        m_start.untrusted || turn.untrustedToolContextEpoch() == epoch || turn.providerEchoSuspectEpoch() == epoch;
    m_batchAuthorityText = ToolBatchRules::batchAuthorityText(turn, epoch, m_snapshot.text);
    // A batch of terminal creations is checked as a whole here once that stage exists.
    if (!isLive()) co_return;

    QCoro::Task<> walking = walk();
    co_await std::move(walking);
}

QCoro::Task<> ToolBatch::walk() {
    for (const FunctionCallPayload& call : std::as_const(m_callsToGate)) {
        if (isCancelled()) break;
        if (!m_calls) co_return;
        if (const auto replay =
                m_calls->completedComputerUseReplay(m_start.authorityEpoch, m_start.sessionGeneration)) {
            m_results.append({call.id, call.name, *replay});
            continue;
        }
        if (call.id && m_calls->m_cancelledToolIDs.contains(*call.id)) continue;
        QCoro::Task<bool> gating = gateCall(call);
        const bool goOn = co_await std::move(gating);
        if (!m_calls) co_return;
        if (!goOn) break;
    }
    close();
}

QCoro::Task<bool> ToolBatch::gateCall(const FunctionCallPayload& call) {
    const quint64 epoch = m_start.authorityEpoch;
    CallGate callGate{call};
    // The payload was resolved where it arrived; a call that reaches no tool goes on under
    // the model's own name until the gate's refusal answers it.
    callGate.executionAuthority = ToolDispatchAuthorityPolicy::finalAuthorityForExecution(
        call.tool, m_snapshot.text, m_snapshot.isFinal,
        ToolBatchRules::finalAuthorityText(m_calls->m_host.turn(), epoch));

    QCoro::Task<Step> stopping = stopOwnedComputerUseIfProviderBlocked();
    if (co_await std::move(stopping) == Step::endBatch || !m_calls) co_return false;

    const std::optional<qint64> providerLinkNumber = VoiceDispatchPolicy::numberArgument(call.toolArgs);
    QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> linking = awaitedLinkProposal(call.tool);
    const std::optional<BrowserLinkSelectionSemanticProposal> proposal = co_await std::move(linking);
    if (!m_calls) co_return false;
    const std::optional<qint64> proposedNumber =
        BrowserLinkSelectionAuthorityPolicy::proposedNumber(proposal, call.tool, providerLinkNumber);
    const bool linkTool = ToolBatchRules::callHas(call, ToolTrait::pageLinkClick);
    const bool linkSelectionAuthorized = linkTool && BrowserLinkSelectionAuthorityPolicy::authorizes(
                                                         proposal, proposedNumber, proposal.has_value(), false, false);
    if (linkTool) {
        const DirectLocalPaths& paths = m_calls->m_directPaths;
        qCInfo(lcToolBatch).nospace().noquote()
            << "browser ordinal capability resolved=" << call.toolWireName()
            << " epoch_match=" << (paths.browserLinkSelectionEpoch == epoch ? 1 : 0)
            << " task=" << (paths.browserLinkSelectionTask ? 1 : 0)
            << " cached=" << (paths.browserLinkSelectionProposal ? 1 : 0) << " awaited=" << (proposal ? 1 : 0)
            << " proposed=" << proposedNumber.value_or(0) << " authorized=" << (linkSelectionAuthorized ? 1 : 0);
    }

    const VoiceTurn& turnNow = m_calls->m_host.turn();
    CallSemanticAuthority::Inputs authorityInputs;
    authorityInputs.tool = call.tool;
    authorityInputs.providerName = call.name;
    authorityInputs.providerArgs = call.args;
    authorityInputs.providerCallID = call.id;
    authorityInputs.executionAuthority = callGate.executionAuthority;
    authorityInputs.linkSelectionAuthorized = linkSelectionAuthorized;
    authorityInputs.snapshotText = m_snapshot.text;
    authorityInputs.snapshotIsFinal = m_snapshot.isFinal;
    authorityInputs.batchUntrusted = m_batchUntrusted;
    authorityInputs.effectEvidence = m_effectEvidence;
    authorityInputs.conversationID = m_start.conversationID;
    authorityInputs.authorityEpoch = epoch;
    authorityInputs.providerEchoSuspectEpoch = turnNow.providerEchoSuspectEpoch();
    authorityInputs.locallyWitnessedAuthorityEpoch = turnNow.locallyWitnessedAuthorityEpoch();
    authorityInputs.latestUserIntentIsFinal = turnNow.latestUserIntentIsFinal();
    callGate.authority = CallSemanticAuthority::decide(authorityInputs);
    qCInfo(lcToolBatch).noquote() << CallSemanticAuthority::logLine(authorityInputs, callGate.authority);

    callGate.gated = {call.tool, call.toolArgs, {}};
    if (!call.tool) callGate.gated.unresolvedName = call.name;
    if (linkSelectionAuthorized && proposal) {
        // From the resolved call, so the user's number and scope replace whatever the model chose.
        QJsonObject args = call.toolArgs;
        args.remove(QStringLiteral("text"));
        args.insert(QStringLiteral("number"), proposal->number);
        args.insert(QStringLiteral("selection_scope"), proposal->scope == BrowserLinkSelectionScope::searchResult
                                                           ? QStringLiteral("search_result")
                                                           : QStringLiteral("page_link"));
        callGate.regate(ToolName::clickBrowserLink, std::move(args));
    }

    settleConfirmationAndSupersession(callGate);
    QCoro::Task<Step> delivering = awaitDirectAppDelivery(callGate);
    if (co_await std::move(delivering) == Step::endBatch || !m_calls) co_return false;

    if (std::optional<QJsonObject> refusal = conversationalTurnRefusal(callGate)) {
        qCInfo(lcToolBatch) << "terminal mutation blocked for conversational/status/unbound-retry turn";
        answer(call, std::move(*refusal));
        co_return true;
    }
    if (const std::optional<QString> refused = routeByUsersWords(callGate)) {
        answer(call, GateResults::failedResult(*refused));
        co_return true;
    }
    QCoro::Task<Step> coordinating = coordinateWithLocalEffects(callGate);
    const Step coordinated = co_await std::move(coordinating);
    if (coordinated == Step::endBatch || !m_calls) co_return false;
    if (coordinated == Step::answered) co_return true;
    markProviderFamilyEffect(callGate);
    if (const std::optional<QString> refused = routeBrowserSurface(callGate)) {
        answer(call, GateResults::failedResult(*refused));
        co_return true;
    }

    VoiceToolCalls& calls = *m_calls;
    const VoiceTurn& turn = calls.m_host.turn();
    const CallSemanticAuthority::Decision& authority = callGate.authority;
    GatedCall gated = callGate.gated;
    const std::optional<ToolName> gatedTool = gated.tool;

    VoiceCallContext::Inputs contextInputs;
    contextInputs.authorityEpoch = epoch;
    contextInputs.sessionGeneration = m_start.sessionGeneration;
    contextInputs.conversationID = m_start.conversationID;
    contextInputs.snapshotText = m_snapshot.text;
    contextInputs.snapshotIsFinal = m_snapshot.isFinal;
    contextInputs.mediaEvidence = m_mediaEvidence;
    contextInputs.providerCallID = call.id;
    if (call.tool) contextInputs.providerCall = ToolSurface::ResolvedToolCall{*call.tool, call.toolArgs};
    if (gatedTool) contextInputs.gatedCall = ToolSurface::ResolvedToolCall{*gatedTool, gated.args};
    contextInputs.executionAuthority = callGate.executionAuthority;
    contextInputs.authority = authority;
    contextInputs.boundConfirmation = callGate.boundConfirmation;
    contextInputs.confirmationContext = callGate.confirmationContext;
    contextInputs.mediaAuthorityText = callGate.mediaAuthorityText;
    contextInputs.mediaServiceAuthorityText = callGate.mediaServiceAuthorityText;
    contextInputs.ownedWorkflow = calls.m_directPaths.ownedComputerUseWorkflow;
    for (const FunctionCallPayload& other : std::as_const(m_callsToGate))
        if (other.id && other.tool == ToolName::createTerminal) contextInputs.freshCreateCallIDs.insert(*other.id);
    if (calls.m_unresolvedTerminalStructuralReplanEpoch && *calls.m_unresolvedTerminalStructuralReplanEpoch < epoch) {
        Orchestrator* gate = orchestrator();
        contextInputs.prohibitsImplicitTerminalRetry =
            gate && gate->terminalReplanCapabilities().hasPendingTerminalReplanCapability(
                        m_start.conversationID, static_cast<int>(m_start.sessionGeneration),
                        *calls.m_unresolvedTerminalStructuralReplanEpoch, calls.m_services.clock->uptime());
        if (!contextInputs.prohibitsImplicitTerminalRetry) calls.m_unresolvedTerminalStructuralReplanEpoch.reset();
    }
    if (calls.m_services.memory) contextInputs.recentUserIntents = calls.m_services.memory->recentUserMessages(12);
    contextInputs.providerTranscript = turn.providerTranscriptEvidence().currentText(epoch);
    contextInputs.providerEchoSuspectEpoch = turn.providerEchoSuspectEpoch();
    if (turn.activeVoiceActionTraceEpoch() == epoch) contextInputs.voiceActionTraceID = turn.activeVoiceActionTraceID();
    VoiceCallContext::Built built = VoiceCallContext::build(contextInputs);
    // The context may add arguments; the tool stays the one gated.
    if (built.gatedCall) gated.args = std::move(built.gatedCall->args);
    built.context.batchStop = m_stop;
    built.context.connectionGeneration = m_start.connectionGeneration;

    Orchestrator* gate = orchestrator();
    if (built.mediaTool) {
        if (gate && gatedTool)
            if (std::optional<QJsonObject> replay =
                    gate->duplicateReplayIfPresent(*gatedTool, gated.args, built.context)) {
                answer(call, *replay);
                co_return true;
            }
        if (calls.m_mediaPlayTurnGateEpoch == epoch) {
            answer(call, ToolBatchRules::mediaAlreadyAttemptedResult());
            co_return true;
        }
        calls.m_mediaPlayTurnGateEpoch = epoch;
    }
    const QString observationKey = ToolBatchRules::observationKey(gated.args);
    if (gatedTool == ToolName::listScreenElements) {
        const QJsonValue token = gated.args.value(QStringLiteral("task_token"));
        const bool cached = m_observations.contains(observationKey);
        if (cached && (!token.isString() || token.toString().trimmed().isEmpty())) {
            const QJsonValue visual = gated.args.value(QStringLiteral("visual"));
            answer(call, ToolBatchRules::replayedObservation(m_observations.value(observationKey),
                                                             visual.isBool() && visual.toBool()));
            co_return true;
        }
    }

    int computerUseStep = 0;
    const QString label = gatedTool ? ToolSurface::activityLabel(*gatedTool, gated.args)
                                    : ToolSurface::activityLabel(gated.wireText(), gated.args);
    if (built.computerControl && gatedTool != ToolName::listScreenElements) {
        if (calls.m_computerControlProgressEpoch != epoch) {
            calls.m_computerControlProgressEpoch = epoch;
            calls.m_computerControlProgressStep = 0;
        }
        computerUseStep = calls.m_computerControlProgressStep + 1;
        QString plain = label;
        plain.remove(kComputerUseHintPrefix + u' ');
        calls.m_state.setActivityHint(
            QStringLiteral("Computer Use \u00b7 Step %1 \u2014 %2").arg(computerUseStep).arg(plain));
    } else {
        calls.m_state.setActivityHint(label);
    }
    if (calls.m_services.usage) calls.m_services.usage->recordToolCall(gated.wireText());

    QCoro::Task<QJsonObject> executing = execute(call, gated, built.context);
    QJsonObject result = co_await std::move(executing);
    if (!m_calls) co_return false;

    if (built.computerControl)
        result = ComputerControlOutcomeJudge::annotate(std::move(result), fallbackFailureCode(gatedTool, gated.args));
    if (built.computerControl && !isLive()) {
        // The answer is kept: the batch end delivers it with the calls it did not get to.
        if (std::optional<QJsonObject> finished =
                finish(call, gated, std::move(result), built.mediaTool, computerUseStep))
            answer(call, *finished);
        co_return false;
    }
    if (gatedTool == ToolName::listScreenElements && !gated.args.contains(QStringLiteral("task_token")) &&
        result.value(QStringLiteral("status")).toString().toLower() == QLatin1String("succeeded") &&
        !m_observations.contains(observationKey))
        m_observations.insert(observationKey, result);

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

bool ToolBatch::shouldCancelCall(const std::optional<QString>& callID) const {
    if (!isLive()) return true;
    return callID && m_calls->m_cancelledToolIDs.contains(*callID);
}

QCoro::Task<QJsonObject> ToolBatch::execute(const FunctionCallPayload& call, GatedCall gated,
                                            ToolExecutionContext context) {
    std::function<bool()> shouldCancel = [batch = weak_from_this(), id = call.id] {
        const std::shared_ptr<ToolBatch> held = batch.lock();
        return !held || held->shouldCancelCall(id);
    };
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
    QCoro::Task<QJsonObject> executing =
        gate->executeAdmitted(*gated.tool, gated.args, std::move(context), std::move(shouldCancel));
    co_return co_await std::move(executing);
}

std::optional<QJsonObject> ToolBatch::finish(const FunctionCallPayload& call, const GatedCall& executed,
                                             QJsonObject result, bool mediaTool, int computerUseStep) {
    const std::optional<ToolName> executedTool = executed.tool;
    VoiceToolCalls& calls = *m_calls;
    VoiceTurn& turn = calls.m_host.turn();
    const quint64 epoch = m_start.authorityEpoch;
    Orchestrator* gate = orchestrator();

    if (mediaTool && call.tool != executedTool)
        result.insert(QStringLiteral("service_routing"),
                      QStringLiteral("The user's named service was enforced as %1.").arg(executed.wireText()));

    bool claimed = false;
    if (TerminalDeliveryReconciliation::consumeLocalTerminalStructuralReplanReceipt(executed.wireText(), result)) {
        if (!isLive() || (call.id && calls.m_cancelledToolIDs.contains(*call.id))) {
            // Never shown to the model, so its capability must not outlive it.
            retireReplanCapability(result);
            return std::nullopt;
        }
        claimed = calls.m_terminalStructuralReplanTurnGate.claimedEpoch != epoch;
        applyStructuralReplanLimit(result);
    }
    if (!claimed && executedTool && toolRow(*executedTool).has(ToolTrait::terminalPromptEffect) &&
        executedTool != ToolName::handoffTerminalOutput && !result.contains(QStringLiteral("error")) &&
        calls.m_unresolvedTerminalStructuralReplanEpoch == epoch)
        calls.m_unresolvedTerminalStructuralReplanEpoch.reset();
    if (calls.m_unresolvedTerminalStructuralReplanEpoch && *calls.m_unresolvedTerminalStructuralReplanEpoch < epoch &&
        !(gate && gate->terminalReplanCapabilities().hasPendingTerminalReplanCapability(
                      m_start.conversationID, static_cast<int>(m_start.sessionGeneration),
                      *calls.m_unresolvedTerminalStructuralReplanEpoch, calls.m_services.clock->uptime())))
        calls.m_unresolvedTerminalStructuralReplanEpoch.reset();

    const QJsonValue provenance = result.take(GateKeys::kResultProvenanceTool);
    if (!claimed) {
        const QString assessed = provenance.isString() ? provenance.toString() : executed.wireText();
        if (ConfirmationGatePolicy::toolResultMayContainUntrustedContent(assessed, executed.args, result) &&
            calls.m_host.sessionGeneration() == m_start.sessionGeneration && turn.epoch() == epoch) {
            const bool seenBefore = turn.untrustedToolContextEpoch() == epoch;
            const QJsonValue app = result.value(QStringLiteral("app"));
            std::optional<std::pair<quint64, QString>>& only = calls.m_untrustedObservationOnlyApp;
            if (toolName(assessed) == ToolName::listScreenElements && app.isString()) {
                if (!seenBefore)
                    only = std::pair{epoch, app.toString()};
                else if (only && only->first == epoch &&
                         IntentAuthority::sameApplicationName(only->second, app.toString()))
                    only = std::pair{epoch, app.toString()};
                else
                    only.reset();
            } else {
                only.reset();
            }
            turn.markUntrustedToolContext(epoch);
        }
    }
    if (call.id && calls.m_cancelledToolIDs.contains(*call.id) &&
        result.value(QStringLiteral("status")).toString() != QLatin1String("cancelled"))
        result.insert(QStringLiteral("cancellation_note"),
                      QStringLiteral("Cancellation arrived after execution began; this is the observed outcome."));
    result.insert(GateKeys::kLocalReceiptTool, executed.wireText());

    if (computerUseStep > 0 && ComputerUseReceiptPresentationPolicy::publishStepProgress(calls.m_state, computerUseStep,
                                                                                         result, isLive(), false))
        calls.m_computerControlProgressStep = computerUseStep;
    return result;
}

void ToolBatch::retireReplanCapability(const QJsonObject& result) {
    VoiceToolCalls& calls = *m_calls;
    const QJsonValue token = result.value(QStringLiteral("replan_token"));
    if (Orchestrator* gate = orchestrator(); token.isString() && gate)
        gate->terminalReplanCapabilities().retireTerminalReplanCapability(token.toString());
    if (calls.m_unresolvedTerminalStructuralReplanEpoch == m_start.authorityEpoch)
        calls.m_unresolvedTerminalStructuralReplanEpoch.reset();
}

void ToolBatch::applyStructuralReplanLimit(QJsonObject& result) {
    VoiceToolCalls& calls = *m_calls;
    if (calls.m_terminalStructuralReplanTurnGate.claim(m_start.authorityEpoch)) {
        calls.m_unresolvedTerminalStructuralReplanEpoch = m_start.authorityEpoch;
        return;
    }
    retireReplanCapability(result);
    result = replanLimitResult();
}

void ToolBatch::answer(const FunctionCallPayload& call, QJsonObject result) {
    m_results.append({call.id, call.name, std::move(result)});
}

void ToolBatch::close() {
    VoiceToolCalls& calls = *m_calls;
    const VoiceToolCalls::Host& host = calls.m_host;
    if (host.isActive() && host.sessionGeneration() == m_start.sessionGeneration &&
        calls.m_host.turn().epoch() == m_start.authorityEpoch &&
        !calls.m_state.activityHint().startsWith(kComputerUseHintPrefix))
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

void ToolBatch::closingStep() {
    if (!m_calls) return;
    if (m_mediaWaitOpen) {
        finishProviderMediaEvidenceWait();
        m_mediaWaitOpen = false;
    }
    m_calls->m_toolDispatchTasks.remove(m_start.taskID);
    m_calls->m_host.toolTasksChanged();
}

}  // namespace qm
