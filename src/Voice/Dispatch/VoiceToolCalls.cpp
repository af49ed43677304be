#include "Voice/Dispatch/VoiceToolCalls.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QUrl>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Dispatch/ToolBatch.h"
#include "Voice/Dispatch/ToolBatchRules.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/ComputerUseReceiptPresentationPolicy.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceToolCalls, "voice")

namespace qm {

VoiceToolCalls::VoiceToolCalls(Host& host, AppState& state, VoiceSessionServices& services, Parts parts)
    : m_host(host), m_parts(parts), m_state(state), m_services(services) {}

void VoiceToolCalls::beginSession() {
    m_cancelledToolIDs.clear();
    m_mediaPlayTurnGateEpoch.reset();
    m_computerUseSteps.reset();
    m_terminalStructuralReplanTurnGate = {};
    m_unresolvedTerminalStructuralReplanEpoch.reset();
    m_untrustedObservationOnlyApp.reset();
}

bool VoiceToolCalls::cancelAll() {
    for (const Batch& batch : std::as_const(m_toolDispatchTasks)) {
        SharedTask<> task = batch.task;
        task.cancel();
        if (batch.deliveryToken) batch.deliveryToken->cancel();
    }
    return !m_toolDispatchTasks.isEmpty();
}

void VoiceToolCalls::stopAll() {
    for (const Batch& batch : std::as_const(m_toolDispatchTasks)) {
        SharedTask<> task = batch.task;
        task.cancel();
    }
}

void VoiceToolCalls::ignoreResultsFor(const QStringList& ids) {
    for (const QString& id : ids) m_cancelledToolIDs.insert(id);
}

void VoiceToolCalls::logSettledLater(const QList<ToolResponseRecord>& records) {
    QStringList ids;
    for (const ToolResponseRecord& record : records)
        if (record.id) ids.append(QString::fromLatin1(QUrl::toPercentEncoding(*record.id)));
    if (ids.isEmpty()) return;
    // Queued behind the sends, which wait for the event loop too: a reader of the log then
    // knows the answers are on the socket.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [ids] { qCInfo(lcVoiceToolCalls, "event=tool_calls_settled ids=%s", qUtf8Printable(ids.join(u','))); },
        Qt::QueuedConnection);
}

void VoiceToolCalls::handleToolCall(const GeminiLiveEvent::ToolCall& call) {
    QList<FunctionCallPayload> calls = call.calls;
    if (calls.size() > ToolBatchRules::maximumCallsPerMessage) {
        // The model waits for an answer to every call it sent: the flood's tail is refused at
        // once, outside the batch, and nothing of it is gated or run.
        QList<ToolResponseRecord> refused;
        refused.reserve(calls.size() - ToolBatchRules::maximumCallsPerMessage);
        const QJsonObject refusal = ToolBatchRules::overCallCapResult();
        for (qsizetype i = ToolBatchRules::maximumCallsPerMessage; i < calls.size(); ++i)
            refused.append({calls[i].id, calls[i].name, refusal});
        calls.resize(ToolBatchRules::maximumCallsPerMessage);
        qCWarning(lcVoiceToolCalls, "refused tool calls past the per-message cap: %lld",
                  static_cast<long long>(refused.size()));
        if (!m_host.privacyPurgeInProgress())
            m_host.client().sendToolResponses(refused, nullptr, call.connectionGeneration);
        logSettledLater(refused);
    }
    m_parts.recovery.disarmTurnStallWatchdog(true);
    m_parts.speech.beginInteractionDucking();
    if (m_services.traces && m_host.turn().activeVoiceActionTraceEpoch() == m_host.turn().epoch())
        m_services.traces->mark(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceStage::providerToolSelected);
    if (!calls.isEmpty()) {
        m_host.turn().enterProviderToolSpeechPhase(
            ProviderToolSpeechLifecyclePolicy::Phase{ProviderToolSpeechLifecyclePolicy::Phase::Kind::executing,
                                                     m_host.turn().epoch(), m_host.sessionGeneration()});
        m_host.audio().flushPlayback(true, 0.9, false);
        m_parts.caption.interruptAssistantCaption();
        m_parts.turns.setPendingModelTranscript(QString());
        m_state.discardCurrentCaption(CaptionLine::Speaker::tandrel);
    }
    dispatch(std::move(calls), call.connectionGeneration);
}

TerminalDeliveryReplayPartition VoiceToolCalls::partition(const QList<FunctionCallPayload>& calls, quint64 epoch,
                                                          const QString& userIntent, bool userIntentIsFinal,
                                                          bool untrusted, const QString& conversationID,
                                                          qint64 generation) {
    ToolExecutionContext context;
    context.userIntent = userIntent;
    context.authorityIsFinal = userIntentIsFinal;
    context.containsUntrustedContent = untrusted;
    context.conversationID = conversationID;
    context.sessionGeneration = static_cast<int>(generation);
    context.userIntentEpoch = epoch;
    if (m_host.turn().activeVoiceActionTraceEpoch() == epoch)
        context.voiceActionTraceID = m_host.turn().activeVoiceActionTraceID();
    Orchestrator* gate = orchestrator();
    return ToolBatchRules::completedTerminalDeliveryReplayPartition(
        calls, context, [gate](ToolName name, const QJsonObject& args, const ToolExecutionContext& call) {
            return gate ? gate->completedTerminalDeliveryReplayIfPresent(name, args, call) : std::nullopt;
        });
}

std::optional<QJsonObject> VoiceToolCalls::completedComputerUseReplay(quint64 epoch, qint64 generation) const {
    if (!m_directPaths.ownedComputerUse) return std::nullopt;
    return m_directPaths.ownedComputerUse->completedReplay(epoch, generation);
}

void VoiceToolCalls::dispatch(QList<FunctionCallPayload> calls, qint64 connectionGeneration) {
    if (m_host.privacyPurgeInProgress()) return;
    // The application's own markers: the model can neither set them nor pose as a stage that did.
    for (FunctionCallPayload& call : calls) call.dropPrivateKeys();
    VoiceTurn& turn = m_host.turn();
    if (const std::optional<QJsonObject> replay =
            completedComputerUseReplay(turn.epoch(), m_host.sessionGeneration())) {
        // The request's goal is done: no further effect runs for it, while a read still does.
        QList<ToolResponseRecord> answers;
        QList<FunctionCallPayload> reads;
        for (FunctionCallPayload& call : calls) {
            if (ToolBatchRules::completedGoalAnswersCall(call))
                answers.append({call.id, call.name, *replay});
            else
                reads.append(std::move(call));
        }
        if (!answers.isEmpty())
            deliverToolResponses(answers, m_host.sessionGeneration(), connectionGeneration, turn.epoch(),
                                 std::make_shared<EffectCancellationToken>(), false);
        if (reads.isEmpty()) return;
        calls = std::move(reads);
    }

    const std::optional<PendingProviderToolContinuation> continuation =
        m_parts.turns.validPendingProviderToolContinuation();
    const auto intentOf = [&](const VoiceTurn& now) -> std::pair<QString, bool> {
        if (continuation) return {continuation->text, true};
        if (now.provisionalFinalAuthorityEpoch() == now.epoch() && !now.provisionalFinalAuthorityText().isEmpty())
            return {now.provisionalFinalAuthorityText(), true};
        return {now.latestUserIntentText(), now.latestUserIntentIsFinal()};
    };
    const auto [partitionIntent, partitionIntentIsFinal] = intentOf(turn);
    TerminalDeliveryReplayPartition split = partition(calls, turn.epoch(), partitionIntent, partitionIntentIsFinal,
                                                      turn.untrustedToolContextEpoch() == turn.epoch(),
                                                      m_host.toolConversationID(), m_host.sessionGeneration());
    if (!split.completedResponses.isEmpty())
        deliverToolResponses(split.completedResponses, m_host.sessionGeneration(), connectionGeneration, turn.epoch(),
                             std::make_shared<EffectCancellationToken>(), false);
    if (split.freshCalls.isEmpty()) {
        if (continuation) turn.dropProviderToolContinuation();
        return;
    }
    calls = split.freshCalls;

    settleTurnBoundary(calls, split.completedCreateCallIDs, continuation.has_value());

    ToolBatchStart start;
    start.sessionGeneration = m_host.sessionGeneration();
    start.authorityEpoch = turn.epoch();
    start.requestEpoch = turn.requestEpoch();
    start.connectionGeneration = connectionGeneration;
    std::tie(start.intentText, start.intentIsFinal) = intentOf(turn);
    if (continuation)
        start.initialLocalIntent = continuation->text;
    else if (turn.locallyWitnessedAuthorityEpoch() == turn.epoch())
        start.initialLocalIntent = turn.locallyWitnessedAuthorityText();

    // Every batch marks a tool boundary that awaits the provider's transcript of the turn.
    turn.awaitInputTranscriptAtToolBoundary();
    closeLocalSpeechSegment();

    start.canAwaitLocalFinal = m_host.usingLocalCaptions();
    start.canAwaitProviderTranscript = start.intentText.trimmed().isEmpty();
    start.untrusted =
        turn.untrustedToolContextEpoch() == turn.epoch() || turn.providerEchoSuspectEpoch() == turn.epoch();
    if (turn.toolExecutionTail() && turn.toolExecutionTail()->authorityEpoch == turn.epoch()) {
        const auto previous = m_toolDispatchTasks.constFind(turn.toolExecutionTail()->taskID);
        if (previous != m_toolDispatchTasks.cend()) start.previous = previous->task;
    }
    if (ToolBatchRules::anyCallHas(calls, ToolTrait::mediaPlay)) {
        turn.beginMediaEvidenceWait();
        start.hasMediaCall = true;
    }
    start.taskID = QUuid::createUuid();
    if (continuation && ToolBatchRules::onlyReads(calls)) {
        // A read is no effect the words asked for: they stay for the one that follows it.
        turn.keepProviderToolContinuationPastReads();
        qCInfo(lcVoiceToolCalls, "kept one-shot final authority past a delayed provider read (epoch=%llu)",
               static_cast<unsigned long long>(turn.epoch()));
    } else if (continuation) {
        turn.dropProviderToolContinuation();
        qCInfo(lcVoiceToolCalls, "consumed one-shot final authority for delayed provider tool (epoch=%llu)",
               static_cast<unsigned long long>(turn.epoch()));
    }
    start.deliveryToken = std::make_shared<EffectCancellationToken>();
    start.conversationID = m_host.toolConversationID();
    start.partition = std::move(split);

    ToolExecutionTail tail{turn.epoch(), {}, start.taskID};
    for (const FunctionCallPayload& call : std::as_const(calls))
        if (call.id) tail.callIDs.insert(*call.id);
    const QUuid taskID = start.taskID;
    EffectCancellationTokenPtr deliveryToken = start.deliveryToken;
    // The batch's first step waits for the event loop, so it is registered before it runs.
    m_toolDispatchTasks.insert(taskID, Batch{ToolBatch::start(QPointer(this), std::move(start)), deliveryToken});
    turn.beginToolExecutionTail(tail);
    m_host.toolTasksChanged();
}

void VoiceToolCalls::settleTurnBoundary(const QList<FunctionCallPayload>& calls,
                                        const QSet<QString>& completedCreateCallIDs, bool continuationObtained) {
    VoiceTurn& turn = m_host.turn();
    const quint64 oldEpoch = turn.epoch();
    // A local prompt of the turn keeps the turn's prompt to itself.
    const bool localPromptOfTurn =
        m_directPaths.terminalPrompt.task() && m_directPaths.terminalPrompt.epoch() == oldEpoch;
    if (!localPromptOfTurn && ToolBatchRules::anyCallHas(calls, ToolTrait::terminalPromptEffect))
        turn.markProviderEffect(VoiceTurn::ProviderEffect::terminalPrompt, oldEpoch);

    const bool carriesCreate = ToolBatchRules::anyCallIs(calls, ToolName::createTerminal);
    QSet<QString> ids;
    for (const FunctionCallPayload& call : calls)
        if (call.id) ids.insert(*call.id);
    bool continuingCreate = !completedCreateCallIDs.isEmpty() && carriesCreate;
    if (!continuingCreate && carriesCreate && turn.toolExecutionTail() && !ids.isEmpty() &&
        turn.toolExecutionTail()->authorityEpoch == oldEpoch && turn.toolExecutionTail()->callIDs.contains(ids))
        continuingCreate = true;
    if (!continuingCreate && m_unresolvedTerminalStructuralReplanEpoch == oldEpoch) {
        Orchestrator* gate = orchestrator();
        continuingCreate = gate && gate->terminalReplanCapabilities().hasPendingTerminalReplanCapability(
                                       m_host.toolConversationID(), static_cast<int>(m_host.sessionGeneration()),
                                       oldEpoch, m_services.clock->uptime());
    }

    const bool turnComplete = turn.completedUserIntentEpoch() == oldEpoch;
    const bool ownedStep = isOwnedComputerUseStep(oldEpoch);
    if (ownedStep)
        qCInfo(lcVoiceToolCalls, "Computer Use provider step retained task epoch=%llu",
               static_cast<unsigned long long>(oldEpoch));
    const bool opensEpoch =
        !ownedStep &&
        (turnComplete ? !continuationObtained && !continuingCreate
                      : m_parts.turns.pendingUserTranscript().isEmpty() && !turn.localUserIntentActive() &&
                            turn.toolBoundaryAwaitingInputTranscriptEpoch() != oldEpoch);
    if (opensEpoch) {
        const QString transcript = turn.completedProviderTranscriptIngressEpoch() == oldEpoch
                                       ? m_parts.turns.takePendingUserTranscript()
                                       : QString();
        if (turnComplete) {
            AssistantCaption& caption = m_parts.caption;
            if (caption.activeEpoch() && caption.playbackDrained())
                caption.finalizeAssistantCaption(*caption.activeEpoch());
            if (!caption.activeEpoch()) {
                m_parts.turns.flushTurnTranscripts();
                m_state.endCaptionTurn();
            }
        }
        // The numbered link the user chose, and the words a running local delivery claimed,
        // still speak for the model's call in the turn it opens.
        const std::optional<BrowserLinkSelectionSemanticProposal> keptLink =
            m_directPaths.browserLink.authorized(oldEpoch);
        const auto& claim = m_directPaths.appDelivery.arbiter().claim;
        const std::optional<QString> claimText =
            claim && claim->phase != LocalProviderEffectArbiter::Phase::finishedUnhandled
                ? std::optional(claim->authorityText)
                : std::nullopt;
        m_parts.turns.advanceUserIntentEpoch(true);
        if (keptLink) m_directPaths.browserLink.carryInto(m_host.turn().epoch(), *keptLink);
        if (!transcript.isEmpty()) {
            VoiceTurn& fresh = m_host.turn();
            m_parts.turns.appendUserTranscript(transcript);
            fresh.carryProviderWords(transcript, m_host.uptimeSeconds());
            if (!m_host.usingLocalCaptions())
                m_host.userCaptionPresenter().present(transcript, fresh.epoch(), true,
                                                      VoiceUserCaptionPresenter::Source::live);
        }
        if (claimText) {
            VoiceTurn& fresh = m_host.turn();
            fresh.witnessFinalUserWords(*claimText);
        }
    }

    VoiceTurn& now = m_host.turn();
    if (m_services.traces && !calls.isEmpty())
        m_services.traces->mark(
            now.activeVoiceActionTraceEpoch() == now.epoch() ? now.activeVoiceActionTraceID() : std::nullopt,
            VoiceActionTraceStage::providerToolSelected, calls.first().toolWireName(), m_host.uptimeSeconds());
    if (ToolBatchRules::anyCallHas(calls, ToolTrait::receiptSuppression))
        now.markLocalReceiptAssistantSuppressionTail();
    const bool terminalFacade = std::any_of(calls.cbegin(), calls.cend(), [](const FunctionCallPayload& call) {
        return call.facade == ToolFacade::terminal;
    });
    if (terminalFacade || ToolBatchRules::anyCallHas(calls, ToolTrait::terminalSurface))
        now.markProviderEffect(VoiceTurn::ProviderEffect::terminalSurface, now.epoch());
    // A local delivery accepted in this turn keeps the application effect its own.
    if (!m_directPaths.appDelivery.accepted(now.epoch()) && ToolBatchRules::anyCallHas(calls, ToolTrait::appEffect))
        now.markProviderEffect(VoiceTurn::ProviderEffect::app, now.epoch());
}

bool VoiceToolCalls::isOwnedComputerUseStep(quint64 epoch) const {
    const std::optional<OwnedComputerUseWorkflow>& workflow = m_directPaths.ownedComputerUseWorkflow;
    if (!workflow || !workflow->belongsTo(epoch, m_host.sessionGeneration()) || workflow->awaitingUserTurnResolution ||
        workflow->recoveryExhausted)
        return false;
    ComputerUseDriver* driver = m_services.computerUse ? m_services.computerUse() : nullptr;
    return driver && driver->hasActiveTask(m_host.toolConversationID(), m_host.sessionGeneration(), epoch);
}

void VoiceToolCalls::closeLocalSpeechSegment() {
    VoiceTurn& turn = m_host.turn();
    if (!m_host.usingLocalCaptions()) return;
    const bool witnessed = turn.locallyWitnessedAuthorityEpoch() == turn.epoch() &&
                           !turn.locallyWitnessedAuthorityText().trimmed().isEmpty();
    if (m_state.voicePhase().kind() == VoicePhase::Kind::speaking && !witnessed) return;
    LiveTranscriber& transcriber = m_host.transcriber();
    if (turn.locallyWitnessedAuthoritySegment() &&
        turn.locallyWitnessedAuthoritySegment() != transcriber.currentSegmentIdentifier())
        return;
    if (const std::optional<std::int64_t> segment = transcriber.finalizeCurrentSegment()) {
        turn.holdLocalSegmentAtToolBoundary(*segment);
        m_host.markProviderTurnBoundary(*segment);
    } else if (const std::optional<std::int64_t> closing = transcriber.closingSegment();
               closing && !turn.locallyWitnessedAuthoritySegment()) {
        // Words too few for a partial to open their turn ("play") that the quiet already closed
        // are still being heard out: the call is theirs, and waits for their final in this turn
        // rather than that final opening the next one.
        turn.holdLocalSegmentAtToolBoundary(*closing);
        m_host.markProviderTurnBoundary(*closing);
    }
}

QCoro::Task<QJsonObject> VoiceToolCalls::holdProvisionalConfirmationUntilFinal(
    QPointer<VoiceToolCalls> self, QJsonObject result, quint64 authorityEpoch, qint64 generation,
    qint64 connectionGeneration, std::stop_token stop) {
    // Copied: the session may go while this waits, and the answer still needs them.
    const VoiceConfirmationHooks confirmations = self->m_services.confirmations;
    if (!confirmations.awaitsFinalAuthority || !confirmations.awaitsFinalAuthority(result)) co_return result;
    Clock& clock = *self->m_services.clock;
    const Nanoseconds start = clock.uptime();
    while (self && !stop.stop_requested() && clock.uptime() - start < std::chrono::seconds(2)) {
        Host& host = self->m_host;
        if (!host.isActive() || host.privacyPurgeInProgress() || host.sessionGeneration() != generation ||
            host.turn().epoch() != authorityEpoch ||
            !host.client().isCurrentConnectionGeneration(connectionGeneration) ||
            !confirmations.awaitsFinalAuthority(result))
            break;
        co_await clock.sleep(std::chrono::milliseconds(50), stop);
    }
    co_return confirmations.reconciled ? confirmations.reconciled(result) : result;
}

bool VoiceToolCalls::actionInFlight() const {
    const bool tailForEpoch =
        m_host.turn().toolExecutionTail() && m_host.turn().toolExecutionTail()->authorityEpoch == m_host.turn().epoch();
    return m_host.turn().metricRequestID() && (tailForEpoch || !m_toolDispatchTasks.isEmpty());
}

bool VoiceToolCalls::claimMediaAction(quint64 epoch) {
    if (m_mediaPlayTurnGateEpoch == epoch) return false;
    m_mediaPlayTurnGateEpoch = epoch;
    return true;
}

int VoiceToolCalls::showCallActivity(quint64 epoch, const QString& label, bool computerUseStep) {
    if (!computerUseStep) {
        m_state.setActivityHint(label);
        return 0;
    }
    const int step = m_computerUseSteps.next(epoch);
    m_state.setActivityHint(ToolBatchRules::computerUseStepHint(label, step));
    return step;
}

void VoiceToolCalls::publishComputerUseStep(int step, const QJsonObject& result, bool live) {
    if (step > 0 && ComputerUseReceiptPresentationPolicy::publishStepProgress(m_state, step, result, live, false))
        m_computerUseSteps.shown(step);
}

bool VoiceToolCalls::earlierReplanStillPending(quint64 epoch, const QString& conversationID, qint64 generation) {
    if (!m_unresolvedTerminalStructuralReplanEpoch || *m_unresolvedTerminalStructuralReplanEpoch >= epoch) return false;
    Orchestrator* gate = orchestrator();
    const bool pending = gate && gate->terminalReplanCapabilities().hasPendingTerminalReplanCapability(
                                     conversationID, static_cast<int>(generation),
                                     *m_unresolvedTerminalStructuralReplanEpoch, m_services.clock->uptime());
    if (!pending) m_unresolvedTerminalStructuralReplanEpoch.reset();
    return pending;
}

void VoiceToolCalls::settleReplanBySuccess(std::optional<ToolName> tool, const QJsonObject& result, quint64 epoch) {
    if (tool && toolRow(*tool).has(ToolTrait::terminalPromptEffect) && tool != ToolName::handoffTerminalOutput &&
        !result.contains(QStringLiteral("error")) && m_unresolvedTerminalStructuralReplanEpoch == epoch)
        m_unresolvedTerminalStructuralReplanEpoch.reset();
}

void VoiceToolCalls::retireReplanCapability(const QJsonObject& result, quint64 epoch) {
    const QJsonValue token = result.value(QStringLiteral("replan_token"));
    if (Orchestrator* gate = orchestrator(); token.isString() && gate)
        gate->terminalReplanCapabilities().retireTerminalReplanCapability(token.toString());
    if (m_unresolvedTerminalStructuralReplanEpoch == epoch) m_unresolvedTerminalStructuralReplanEpoch.reset();
}

void VoiceToolCalls::applyStructuralReplanLimit(QJsonObject& result, quint64 epoch) {
    if (m_terminalStructuralReplanTurnGate.claim(epoch)) {
        m_unresolvedTerminalStructuralReplanEpoch = epoch;
        return;
    }
    retireReplanCapability(result, epoch);
    result = ToolBatchRules::replanLimitResult();
}

void VoiceToolCalls::noteUntrustedToolContext(quint64 epoch, qint64 generation, const QString& assessedTool,
                                              const QJsonObject& args, const QJsonObject& result) {
    VoiceTurn& turn = m_host.turn();
    if (!ConfirmationGatePolicy::toolResultMayContainUntrustedContent(assessedTool, args, result) ||
        m_host.sessionGeneration() != generation || turn.epoch() != epoch)
        return;
    const bool seenBefore = turn.untrustedToolContextEpoch() == epoch;
    const QJsonValue app = result.value(QStringLiteral("app"));
    std::optional<std::pair<quint64, QString>>& only = m_untrustedObservationOnlyApp;
    if (toolName(assessedTool) == ToolName::listScreenElements && app.isString()) {
        if (!seenBefore)
            only = std::pair{epoch, app.toString()};
        else if (only && only->first == epoch && IntentAuthority::sameApplicationName(only->second, app.toString()))
            only = std::pair{epoch, app.toString()};
        else
            only.reset();
    } else {
        only.reset();
    }
    turn.markUntrustedToolContext(epoch);
}

}  // namespace qm
