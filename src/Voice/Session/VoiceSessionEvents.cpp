// The Live client's events: server content, tool calls, usage, closes, setup and
// the provider's rotation notice.
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceEvents, "voice")

namespace qm {

namespace {

bool eventsBatchCarriesAssistantContent(const GeminiLiveEvent::ServerContent& batch) {
    return !batch.audio.isEmpty() || batch.outputTranscript.has_value() || batch.generationComplete ||
           batch.turnComplete;
}

}  // namespace

void VoiceSession::handle(const GeminiLiveEvent::Event& event) {
    if (!m_isActive) return;
    notifyTypedSubmissionGate();
    if (const auto* content = std::get_if<GeminiLiveEvent::ServerContent>(&event)) {
        handleServerContent(*content);
    } else if (const auto* call = std::get_if<GeminiLiveEvent::ToolCall>(&event)) {
        handleToolCall(*call);
    } else if (const auto* cancellation = std::get_if<GeminiLiveEvent::ToolCallCancellation>(&event)) {
        for (const QString& id : cancellation->ids) m_cancelledToolIDs.insert(id);
        m_state.setActivityHint(QString());
        scheduleInteractionDuckingRestore();
    } else if (const auto* usage = std::get_if<GeminiLiveEvent::Usage>(&event)) {
        m_pendingTurnUsage = usage->usage;
    } else if (const auto* closed = std::get_if<GeminiLiveEvent::Closed>(&event)) {
        handleClosed(closed->error);
    } else if (std::holds_alternative<GeminiLiveEvent::SetupComplete>(event)) {
        handleSetupComplete();
    } else if (std::holds_alternative<GeminiLiveEvent::GoAway>(event)) {
        attemptReconnectAfterAudio(QStringLiteral("Session is rotating"));
    }
}

void VoiceSession::handleToolCall(const GeminiLiveEvent::ToolCall& call) {
    disarmTurnStallWatchdog(true);
    beginInteractionDucking();
    if (m_services.traces && m_turn.activeVoiceActionTraceEpoch == m_turn.epoch)
        m_services.traces->mark(m_turn.activeVoiceActionTraceID, VoiceActionTraceStage::providerToolSelected);
    if (!call.calls.isEmpty()) {
        m_turn.providerToolSpeechPhase = ProviderToolSpeechLifecyclePolicy::Phase{
            ProviderToolSpeechLifecyclePolicy::Phase::Kind::executing, m_turn.epoch, m_sessionGeneration};
        m_audio->flushPlayback(true, 0.9, false);
        interruptAssistantCaption();
        m_pendingModelTranscript.clear();
        m_state.discardCurrentCaption(CaptionLine::Speaker::tandrel);
    }
    dispatch(call.calls, call.connectionGeneration);
}

void VoiceSession::dispatch(const QList<GeminiLiveEvent::FunctionCallPayload>& calls, qint64 connectionGeneration) {
    if (calls.isEmpty()) return;
    auto task = std::make_shared<DispatchTask>();
    task->deliveryToken = std::make_shared<EffectCancellationToken>();
    const QUuid id = QUuid::createUuid();
    m_toolDispatchTasks.insert(id, task);
    ToolExecutionTail tail{m_turn.epoch, {}};
    for (const auto& payload : calls)
        if (payload.id) tail.callIDs.insert(*payload.id);
    m_turn.toolExecutionTail = tail;
    Q_EMIT toolDispatchTasksChanged();
    runDispatch(QPointer(this), id, calls, connectionGeneration, m_sessionGeneration, m_turn.epoch,
                task->source.get_token());
}

QCoro::Task<> VoiceSession::runDispatch(QPointer<VoiceSession> self, QUuid taskID,
                                        QList<GeminiLiveEvent::FunctionCallPayload> calls, qint64 connectionGeneration,
                                        qint64 generation, quint64 epoch, std::stop_token stop) {
    std::shared_ptr<VoiceToolDispatcher> tools = self->m_services.tools;
    const VoiceToolDispatcher::Context context{self->m_toolConversationID, generation, connectionGeneration, epoch,
                                               self->m_turn.finalUserAuthorityText};
    const QList<QJsonObject> results = co_await tools->dispatch(calls, context, stop);
    if (!self) co_return;
    const auto task = self->m_toolDispatchTasks.value(taskID);
    const bool current = task && !stop.stop_requested() && self->m_isActive &&
                         self->m_sessionGeneration == generation && self->m_turn.epoch == epoch;
    if (current) {
        QList<GeminiLiveClient::ToolResponse> responses;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const auto& payload = calls.at(i);
            if (payload.id && self->m_cancelledToolIDs.contains(*payload.id)) continue;
            const QJsonObject result =
                i < results.size() ? results.at(i) : UnavailableVoiceToolDispatcher::unavailableResult();
            responses.append({payload.id, payload.name, result});
            if (self->m_isTextOnlySession) {
                self->typedTurnPresenter().recordToolResult(result);
                self->m_typedConfirmationPresentation.record(result, epoch, generation,
                                                             self->m_state.captionClearGeneration());
                if (self->m_pendingTypedConfirmation != self->m_typedConfirmationPresentation.presentation) {
                    self->m_pendingTypedConfirmation = self->m_typedConfirmationPresentation.presentation;
                    Q_EMIT self->pendingTypedConfirmationChanged();
                }
            }
            self->m_typedSubmissionBoundary.record(result, epoch, generation);
            const QString status = result.value(QStringLiteral("status")).toString();
            if (status == QLatin1String("failed")) self->m_turn.metricFailed = true;
            if (status == QLatin1String("needs_user") || status == QLatin1String("confirmation_required"))
                self->m_turn.metricNeedsUser = true;
        }
        if (!responses.isEmpty() &&
            self->m_client->sendToolResponses(responses, task->deliveryToken, connectionGeneration)) {
            self->m_turn.providerToolSpeechPhase = ProviderToolSpeechLifecyclePolicy::Phase{
                ProviderToolSpeechLifecyclePolicy::Phase::Kind::awaitingPostResult, epoch, generation};
        }
    }
    self->m_toolDispatchTasks.remove(taskID);
    Q_EMIT self->toolDispatchTasksChanged();
}

bool VoiceSession::actionInFlight() const {
    const bool tailForEpoch = m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == m_turn.epoch;
    return m_turn.metricRequestID && (tailForEpoch || !m_toolDispatchTasks.isEmpty());
}

void VoiceSession::handleClosed(const std::optional<GeminiLiveError>& error) {
    const QString description = error ? redacted(error->description) : QString();
    if (GeminiModels::isModelUnavailable(error) && pendingBelongsToCurrentGeneration()) {
        const auto selected = *m_sessionReadiness.selected;
        m_services.readinessCache->invalidate(selected.apiKey, selected.model);
        storeLiveModel(QString());
        disarmTurnStallWatchdog(true);
        m_pendingStalledTurnReplay.reset();
        finishStalledAssistantRequest(
            QStringLiteral("Live model unavailable"),
            QStringLiteral("Google no longer accepts this session's Live model. Check any earlier action results, "
                           "then start a new session to select an available model."));
        deactivate("handle(event:)", __LINE__);
        setVoicePhase(VoicePhase::error(QStringLiteral("Live model unavailable")));
        return;
    }
    if (error && error->isClientError(429)) {
        if (!actionInFlight() && pendingBelongsToCurrentGeneration()) {
            rerouteLiveModelAfterQuota(*m_sessionReadiness.selected);
            return;
        }
        if (pendingBelongsToCurrentGeneration() && m_services.providerLimits)
            m_services.providerLimits->reportVoiceLimit(m_sessionReadiness.selected->model, false);
        disarmTurnStallWatchdog(true);
        m_pendingStalledTurnReplay.reset();
        finishStalledAssistantRequest(
            QStringLiteral("Gemini Live quota exhausted"),
            QStringLiteral("Gemini Live quota is exhausted. Check Google billing and limits, then retry. Some actions "
                           "may already have happened; check their results before sending again."));
        deactivate("handle(event:)", __LINE__);
        setVoicePhase(VoicePhase::error(QStringLiteral("Google quota reached")));
        return;
    }
    if (actionInFlight()) {
        disarmTurnStallWatchdog(true);
        m_pendingStalledTurnReplay.reset();
        finishStalledAssistantRequest(
            QStringLiteral("Connection lost before completion"),
            QStringLiteral("The connection ended before Quillmere could verify the complete request. Some actions may "
                           "have happened. Check the app's current state before retrying."));
        if (m_isTextOnlySession) {
            deactivate("handle(event:)", __LINE__);
            setVoicePhase(VoicePhase::error(QStringLiteral("Connection lost before completion")));
            return;
        }
        qCInfo(lcVoiceEvents) << "connection closed during an action; settled request and reconnecting";
        reconnectTail(error ? description : QStringLiteral("The session ended during an action"));
        return;
    }
    if (m_turnStallWatchdog) {
        retainCurrentFinalTurnForReconnect(error ? description
                                                 : QStringLiteral("The session ended while delivering the request"));
        return;
    }
    reconnectTail(error ? description : QStringLiteral("The session ended unexpectedly"));
}

void VoiceSession::reconnectTail(const QString& reason) {
    interruptAssistantCaption();
    m_audio->stop(true);
    scheduleInteractionDuckingRestore();
    attemptReconnectAfterAudio(reason);
}

void VoiceSession::handleSetupComplete() {
    if (!pendingBelongsToCurrentGeneration()) return;
    if (m_services.providerLimits) m_services.providerLimits->clearVoice();
    m_state.setActivityHint(QString());
    m_reconnectAttempts = 0;
    m_serverAssistantTurnActive = m_wasInterrupted = m_streamingConfirmedBargeIn = false;
    if (m_isTextOnlySession) {
        setVoicePhase(m_pendingStalledTurnReplay ? VoicePhase::thinking() : VoicePhase::listening());
        if (m_typedActivationGate.pending && m_typedActivationGate.pending->sessionGeneration == m_sessionGeneration) {
            const QString text = m_typedActivationGate.pending->text;
            m_typedActivationGate = {};
            sendTypedCommand(text);
        } else {
            replayStalledTurnAfterSetupIfNeeded();
        }
        return;
    }
    startLiveAudio();
}

void VoiceSession::handleServerContent(const GeminiLiveEvent::ServerContent& batch) {
    if (m_isTextOnlySession) typedTurnPresenter().observeProviderProgress(batch);
    const bool assistantContent = eventsBatchCarriesAssistantContent(batch);
    if (!batch.audio.isEmpty() || batch.outputTranscript || batch.generationComplete || batch.turnComplete)
        disarmTurnStallWatchdog(true);
    if (batch.inputTranscript) handleInputTranscript(*batch.inputTranscript);
    if (!m_isActive) return;

    bool postResult = false;
    if (m_turn.providerToolSpeechPhase && m_turn.providerToolSpeechPhase->epoch == m_turn.epoch) {
        using Kind = ProviderToolSpeechLifecyclePolicy::Phase::Kind;
        if (m_turn.providerToolSpeechPhase->kind == Kind::awaitingPostResult) {
            postResult = m_turn.providerToolSpeechPhase->generation == m_sessionGeneration;
        } else if (m_turn.providerToolSpeechPhase->generation == m_sessionGeneration && assistantContent &&
                   !batch.interrupted) {
            // The model talks while its tools run: its words are dropped.
            if (batch.turnComplete) {
                handleAssistantTurnComplete();
                m_turn.providerToolSpeechPhase.reset();
            }
            return;
        }
    }
    if ((!batch.audio.isEmpty() || batch.outputTranscript) &&
        m_state.activityHint().startsWith(QStringLiteral("Computer Use ·")))
        m_state.setActivityHint(QString());

    if (m_isTextOnlySession) {
        if (typedTurnPresenter().receive(batch, false)) {
            m_pendingModelTranscript = typedTurnPresenter().assistantText();
            if (m_turn.metricRequestID && m_services.requestMetrics)
                m_services.requestMetrics->markFeedback(*m_turn.metricRequestID, uptimeSeconds());
        }
        if (batch.turnComplete) handleAssistantTurnComplete();
        return;
    }

    if (batch.interrupted) {
        if (m_remoteVoiceRoute && m_remoteVoiceRoute->interrupted) m_remoteVoiceRoute->interrupted();
        beginInteractionDucking();
        const bool speaking = voicePhase().kind() == VoicePhase::Kind::speaking;
        if (m_streamingConfirmedBargeIn) {
            m_audio->flushPlayback(false, 0.9, true);
        } else {
            m_audio->flushPlayback(speaking, 0.9, false);
            m_wasInterrupted = true;
        }
        interruptAssistantCaption();
        m_speakingSettleTask.cancel();
        if (speaking && !m_streamingConfirmedBargeIn) m_transcriber->restartSegment();
        setVoicePhase(VoicePhase::listening());
        scheduleInteractionDuckingRestore();
        if (batch.turnComplete) handleAssistantTurnComplete();
        return;
    }

    bool newSpeech = false;
    std::optional<quint64> captionEpoch;
    if (!batch.audio.isEmpty() && !m_wasInterrupted) {
        if (ToolDispatchAuthorityPolicy::assistantAudioClosesWitnessedTurn(true, m_turn.latestUserIntentText)) {
            if (m_usingLocalCaptions) {
                const auto open = recognizerOpenSegment();
                if (open == m_turn.locallyWitnessedAuthoritySegment) {
                    if (const auto segment = m_transcriber->finalizeCurrentSegment()) {
                        m_turn.locallyWitnessedAuthoritySegment = *segment;
                        m_providerTurnBoundarySpeechSegments.insert(*segment);
                    }
                }
            } else if (!m_turn.latestUserIntentIsFinal) {
                m_turn.latestUserIntentIsFinal = true;
                if (m_services.traces && m_turn.activeVoiceActionTraceEpoch == m_turn.epoch)
                    m_services.traces->mark(m_turn.activeVoiceActionTraceID, VoiceActionTraceStage::endpointCommitted);
                m_turn.finalUserAuthorityText = m_turn.latestUserIntentText;
                validateProvisionalTerminalActions(m_turn.finalUserAuthorityText);
                maybeStartDirectLocalAction(m_turn.finalUserAuthorityText);
                if (!m_isActive) return;
            }
        }
        const QStringList released = m_assistantTranscriptIngress.markAssistantAudioStarted();
        const bool tailBusy = m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == m_turn.epoch &&
                              !m_toolDispatchTasks.isEmpty();
        if (m_turn.completedUserIntentEpoch == m_turn.epoch && !tailBusy && !validPendingProviderToolContinuation())
            beginEpochProvenByNewAssistantAudio();
        m_streamingConfirmedBargeIn = false;
        m_serverAssistantTurnActive = true;
        beginInteractionDucking();
        if (m_activeAssistantCaptionEpoch && m_assistantCaptionTimeline.isPlaybackDrained())
            finalizeAssistantCaption(*m_activeAssistantCaptionEpoch);
        captionEpoch = ensureAssistantCaptionTurn();
        m_assistantTranscriptIngress.markAssistantAudioStarted();
        for (const QString& fragment : released) {
            beginInteractionDucking();
            appendAssistantTranscript(fragment);
        }
        newSpeech = true;
    }

    if (batch.outputTranscript && !m_wasInterrupted) {
        for (const QString& fragment :
             m_assistantTranscriptIngress.ingestTranscript(*batch.outputTranscript, newSpeech)) {
            beginInteractionDucking();
            appendAssistantTranscript(fragment);
            if (m_activeAssistantCaptionEpoch && m_assistantCaptionTimeline.isPlaybackDrained()) syncAssistantCaption();
        }
    }

    if (newSpeech && captionEpoch) {
        for (const QByteArray& chunk : batch.audio) {
            if (!m_assistantAudioHealth.accepts(chunk, *captionEpoch)) {
                qCWarning(lcVoiceEvents) << "assistant speech stopped: malformed or non-progressing audio";
                m_audio->flushPlayback(true, 0.9, false);
                interruptAssistantCaption();
                finishStalledAssistantRequest(QStringLiteral("Voice reply interrupted"),
                                              QStringLiteral("The voice reply became invalid and was stopped. Check "
                                                             "the action result before retrying."));
                deactivate("handle(serverContent:)", __LINE__);
                return;
            }
            if (m_remoteVoiceRoute && m_remoteVoiceRoute->audio) m_remoteVoiceRoute->audio(chunk);
            if (m_audio->enqueuePlayback(chunk, *captionEpoch)) {
                m_assistantCaptionHasAudio = true;
                m_assistantCaptionTimeline.scheduleAudio(chunk.size() / 2, *captionEpoch);
            }
        }
    }

    if (batch.generationComplete && m_activeAssistantCaptionEpoch &&
        m_assistantCaptionTimeline.epoch() == m_activeAssistantCaptionEpoch &&
        !m_assistantCaptionTimeline.isInterrupted())
        m_assistantCaptionTimeline.markGenerationComplete(*m_activeAssistantCaptionEpoch);

    if (batch.turnComplete) {
        handleAssistantTurnComplete();
        if (postResult) m_turn.providerToolSpeechPhase.reset();
    }
}

}  // namespace qm
