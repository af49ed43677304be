#include "Voice/Session/AssistantSpeech.h"

#include "Cognition/CognitionService.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcAssistantSpeech, "voice")

namespace qm {

namespace {

bool eventsBatchCarriesAssistantContent(const GeminiLiveEvent::ServerContent& batch) {
    return !batch.audio.isEmpty() || batch.outputTranscript.has_value() || batch.generationComplete ||
           batch.turnComplete;
}

}  // namespace

AssistantSpeech::AssistantSpeech(VoiceSession& session)
    : m_session(session), m_clock(session.m_clock), m_state(session.m_state), m_services(session.m_services) {}

void AssistantSpeech::handleServerContent(const GeminiLiveEvent::ServerContent& batch) {
    if (m_session.m_isTextOnlySession) m_session.m_typed->typedTurnPresenter().observeProviderProgress(batch);
    const bool assistantContent = eventsBatchCarriesAssistantContent(batch);
    if (!batch.audio.isEmpty() || batch.outputTranscript || batch.generationComplete || batch.turnComplete)
        m_session.m_recovery->disarmTurnStallWatchdog(true);
    if (batch.inputTranscript) m_session.m_turns->handleInputTranscript(*batch.inputTranscript);
    if (!m_session.m_isActive) return;

    bool postResult = false;
    if (m_session.m_turn.providerToolSpeechPhase &&
        m_session.m_turn.providerToolSpeechPhase->epoch == m_session.m_turn.epoch) {
        using Kind = ProviderToolSpeechLifecyclePolicy::Phase::Kind;
        if (m_session.m_turn.providerToolSpeechPhase->kind == Kind::awaitingPostResult) {
            postResult = m_session.m_turn.providerToolSpeechPhase->generation == m_session.m_sessionGeneration;
        } else if (m_session.m_turn.providerToolSpeechPhase->generation == m_session.m_sessionGeneration &&
                   assistantContent && !batch.interrupted) {
            // The model talks while its tools run: its words are dropped.
            if (batch.turnComplete) {
                m_session.m_turns->handleAssistantTurnComplete();
                m_session.m_turn.providerToolSpeechPhase.reset();
            }
            return;
        }
    }
    if ((!batch.audio.isEmpty() || batch.outputTranscript) &&
        m_state.activityHint().startsWith(QStringLiteral("Computer Use ·")))
        m_state.setActivityHint(QString());

    if (m_session.m_isTextOnlySession) {
        if (m_session.m_typed->typedTurnPresenter().receive(batch, false)) {
            m_session.m_turns->m_pendingModelTranscript = m_session.m_typed->typedTurnPresenter().assistantText();
            if (m_session.m_turn.metricRequestID && m_services.requestMetrics)
                m_services.requestMetrics->markFeedback(*m_session.m_turn.metricRequestID, m_session.uptimeSeconds());
        }
        if (batch.turnComplete) m_session.m_turns->handleAssistantTurnComplete();
        return;
    }

    if (batch.interrupted) {
        if (m_session.m_remoteVoiceRoute && m_session.m_remoteVoiceRoute->interrupted)
            m_session.m_remoteVoiceRoute->interrupted();
        beginInteractionDucking();
        const bool speaking = m_session.voicePhase().kind() == VoicePhase::Kind::speaking;
        if (m_session.m_bargeIn->m_streamingConfirmedBargeIn) {
            m_session.m_audio->flushPlayback(false, 0.9, true);
        } else {
            m_session.m_audio->flushPlayback(speaking, 0.9, false);
            m_wasInterrupted = true;
        }
        m_session.m_caption->interruptAssistantCaption();
        m_speakingSettleTask.cancel();
        if (speaking && !m_session.m_bargeIn->m_streamingConfirmedBargeIn) m_session.m_transcriber->restartSegment();
        m_session.setVoicePhase(VoicePhase::listening());
        scheduleInteractionDuckingRestore();
        if (batch.turnComplete) m_session.m_turns->handleAssistantTurnComplete();
        return;
    }

    bool newSpeech = false;
    std::optional<quint64> captionEpoch;
    if (!batch.audio.isEmpty() && !m_wasInterrupted) {
        if (ToolDispatchAuthorityPolicy::assistantAudioClosesWitnessedTurn(true,
                                                                           m_session.m_turn.latestUserIntentText)) {
            if (m_session.m_usingLocalCaptions) {
                const auto open = m_session.m_turns->recognizerOpenSegment();
                if (open == m_session.m_turn.locallyWitnessedAuthoritySegment) {
                    if (const auto segment = m_session.m_transcriber->finalizeCurrentSegment()) {
                        m_session.m_turn.locallyWitnessedAuthoritySegment = *segment;
                        m_session.m_localSpeech->m_providerTurnBoundarySpeechSegments.insert(*segment);
                    }
                }
            } else if (!m_session.m_turn.latestUserIntentIsFinal) {
                m_session.m_turn.latestUserIntentIsFinal = true;
                if (m_services.traces && m_session.m_turn.activeVoiceActionTraceEpoch == m_session.m_turn.epoch)
                    m_services.traces->mark(m_session.m_turn.activeVoiceActionTraceID,
                                            VoiceActionTraceStage::endpointCommitted);
                m_session.m_turn.finalUserAuthorityText = m_session.m_turn.latestUserIntentText;
                m_session.m_localSpeech->validateProvisionalTerminalActions(m_session.m_turn.finalUserAuthorityText);
                m_session.m_localSpeech->maybeStartDirectLocalAction(m_session.m_turn.finalUserAuthorityText);
                if (!m_session.m_isActive) return;
            }
        }
        const QStringList released = m_session.m_caption->m_assistantTranscriptIngress.markAssistantAudioStarted();
        const bool tailBusy = m_session.m_turn.toolExecutionTail &&
                              m_session.m_turn.toolExecutionTail->authorityEpoch == m_session.m_turn.epoch &&
                              m_session.m_tools->hasDispatchTasks();
        if (m_session.m_turn.completedUserIntentEpoch == m_session.m_turn.epoch && !tailBusy &&
            !m_session.m_turns->validPendingProviderToolContinuation())
            m_session.m_turns->beginEpochProvenByNewAssistantAudio();
        m_session.m_bargeIn->m_streamingConfirmedBargeIn = false;
        m_serverAssistantTurnActive = true;
        beginInteractionDucking();
        if (m_session.m_caption->m_activeAssistantCaptionEpoch &&
            m_session.m_caption->m_assistantCaptionTimeline.isPlaybackDrained())
            m_session.m_caption->finalizeAssistantCaption(*m_session.m_caption->m_activeAssistantCaptionEpoch);
        captionEpoch = m_session.m_caption->ensureAssistantCaptionTurn();
        m_session.m_caption->m_assistantTranscriptIngress.markAssistantAudioStarted();
        for (const QString& fragment : released) {
            beginInteractionDucking();
            m_session.m_caption->appendAssistantTranscript(fragment);
        }
        newSpeech = true;
    }

    if (batch.outputTranscript && !m_wasInterrupted) {
        for (const QString& fragment :
             m_session.m_caption->m_assistantTranscriptIngress.ingestTranscript(*batch.outputTranscript, newSpeech)) {
            beginInteractionDucking();
            m_session.m_caption->appendAssistantTranscript(fragment);
            if (m_session.m_caption->m_activeAssistantCaptionEpoch &&
                m_session.m_caption->m_assistantCaptionTimeline.isPlaybackDrained())
                m_session.m_caption->syncAssistantCaption();
        }
    }

    if (newSpeech && captionEpoch) {
        for (const QByteArray& chunk : batch.audio) {
            if (!m_assistantAudioHealth.accepts(chunk, *captionEpoch)) {
                qCWarning(lcAssistantSpeech) << "assistant speech stopped: malformed or non-progressing audio";
                m_session.m_audio->flushPlayback(true, 0.9, false);
                m_session.m_caption->interruptAssistantCaption();
                m_session.m_recovery->finishStalledAssistantRequest(
                    QStringLiteral("Voice reply interrupted"),
                    QStringLiteral("The voice reply became invalid and was stopped. Check "
                                   "the action result before retrying."));
                m_session.deactivate("handle(serverContent:)", __LINE__);
                return;
            }
            if (m_session.m_remoteVoiceRoute && m_session.m_remoteVoiceRoute->audio)
                m_session.m_remoteVoiceRoute->audio(chunk);
            if (m_session.m_audio->enqueuePlayback(chunk, *captionEpoch)) {
                m_session.m_caption->m_assistantCaptionHasAudio = true;
                m_session.m_caption->m_assistantCaptionTimeline.scheduleAudio(chunk.size() / 2, *captionEpoch);
            }
        }
    }

    if (batch.generationComplete && m_session.m_caption->m_activeAssistantCaptionEpoch &&
        m_session.m_caption->m_assistantCaptionTimeline.epoch() == m_session.m_caption->m_activeAssistantCaptionEpoch &&
        !m_session.m_caption->m_assistantCaptionTimeline.isInterrupted())
        m_session.m_caption->m_assistantCaptionTimeline.markGenerationComplete(
            *m_session.m_caption->m_activeAssistantCaptionEpoch);

    if (batch.turnComplete) {
        m_session.m_turns->handleAssistantTurnComplete();
        if (postResult) m_session.m_turn.providerToolSpeechPhase.reset();
    }
}

void AssistantSpeech::playbackActivityChanged(bool active) {
    if (!m_session.m_isActive || m_session.voicePhase().isError()) return;
    m_speakingSettleTask.cancel();
    m_audioStreamEndTask.cancel();
    const qint64 generation = m_session.m_sessionGeneration;
    if (!active) {
        m_session.m_bargeIn->cancelPendingBargeIn();
        VoiceSessionTasks::runAfter(m_clock, std::chrono::seconds(4),
                                    m_session.m_caption->m_recentModelSpeechClearTask.start(),
                                    [self = QPointer(this), generation] {
                                        if (self && self->m_session.m_sessionGeneration == generation)
                                            self->m_session.m_caption->m_recentModelSpeech.clear();
                                    });
        if (!m_speakerIsolationRecovering && !m_session.m_bargeIn->m_streamingConfirmedBargeIn) {
            VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(350), m_speakingSettleTask.start(),
                                        [self = QPointer(this)] {
                                            if (!self || !self->m_session.m_isActive) return;
                                            if (self->m_session.voicePhase().kind() == VoicePhase::Kind::speaking) {
                                                self->m_session.setVoicePhase(VoicePhase::listening());
                                                self->m_session.m_transcriber->restartSegment();
                                            }
                                            self->scheduleInteractionDuckingRestore();
                                        });
            return;
        }
        if (!m_speakerIsolationRecovering && m_session.m_bargeIn->m_streamingConfirmedBargeIn &&
            !m_session.voicePhase().isError())
            m_session.setVoicePhase(VoicePhase::listening());
        scheduleInteractionDuckingRestore();
        return;
    }
    const bool closing =
        m_session.m_transcriber->isActive() && !m_session.m_transcriber->currentSegmentIdentifier().has_value();
    if (!closing) m_session.m_localSpeech->finalizePendingLocalSpeechSequence(QStringLiteral("assistant_playback"));
    if (!m_session.m_isActive) return;
    m_session.m_bargeIn->m_streamingConfirmedBargeIn = false;
    m_session.m_turn.localUserIntentActive = false;
    m_session.m_caption->m_recentModelSpeechClearTask.cancel();
    beginInteractionDucking();
    if (m_session.voicePhase().kind() != VoicePhase::Kind::speaking && !closing)
        m_session.m_transcriber->restartSegment();
    if (!m_speakerIsolationRecovering) m_session.setVoicePhase(VoicePhase::speaking());
    VoiceSessionTasks::runAfter(
        m_clock, std::chrono::seconds(1), m_audioStreamEndTask.start(), [self = QPointer(this), generation] {
            if (!self || !self->m_session.m_isActive || self->m_session.m_sessionGeneration != generation ||
                self->m_session.voicePhase().kind() != VoicePhase::Kind::speaking)
                return;
            self->m_session.m_live->client().sendAudioStreamEnd();
            qCInfo(lcAssistantSpeech) << "closed quarantined upstream audio stream during playback";
        });
}

void AssistantSpeech::beginInteractionDucking() {
    if (!m_session.m_isActive || m_session.m_isTextOnlySession) return;
    m_mediaDuckRestoreTask.cancel();
    m_interactionDuckingActive = true;
    updateTurnScopedMediaDucking();
}

void AssistantSpeech::scheduleInteractionDuckingRestore() {
    const qint64 generation = m_session.m_sessionGeneration;
    VoiceSessionTasks::runAfter(
        m_clock, std::chrono::milliseconds(1500), m_mediaDuckRestoreTask.start(), [self = QPointer(this), generation] {
            if (!self || !self->m_session.m_isActive || self->m_session.m_sessionGeneration != generation) return;
            self->m_interactionDuckingActive = false;
            self->updateTurnScopedMediaDucking();
        });
}

void AssistantSpeech::speakerIsolationChanged(const SpeakerIsolationState& state) {
    if (!m_session.m_isActive) return;
    switch (state.kind) {
    case SpeakerIsolationState::Kind::recovering:
        beginSpeakerIsolationRecovery(state.message.isEmpty() ? QStringLiteral("Restoring speaker isolation…")
                                                              : state.message);
        break;
    case SpeakerIsolationState::Kind::starting:
        beginSpeakerIsolationRecovery(QStringLiteral("Starting speaker isolation…"));
        break;
    case SpeakerIsolationState::Kind::ready:
        if (!m_speakerIsolationRecovering) return;
        m_speakerIsolationRecovering = false;
        m_isolationStreamClosed = false;
        m_state.setActivityHint(QString());
        if (!m_session.voicePhase().isError())
            m_session.setVoicePhase(m_serverAssistantTurnActive ? VoicePhase::speaking() : VoicePhase::listening());
        if (m_session.m_usingLocalCaptions) m_session.m_transcriber->restartSegment();
        break;
    case SpeakerIsolationState::Kind::failed:
        m_session.postError(
            QStringLiteral("Speaker isolation unavailable"),
            state.message.isEmpty()
                ? QStringLiteral("The digital output witness stopped, so Quillmere cannot safely distinguish "
                                 "your voice from speaker/media audio.")
                : state.message);
        m_session.deactivate("speakerIsolationChanged(_:)", 2674);
        m_session.setVoicePhase(VoicePhase::error(QStringLiteral("Speaker isolation unavailable")));
        break;
    }
}

void AssistantSpeech::beginSpeakerIsolationRecovery(const QString& message) {
    m_speakerIsolationRecovering = true;
    m_session.m_bargeIn->cancelPendingBargeIn();
    m_session.m_bargeIn->m_streamingConfirmedBargeIn = false;
    m_session.setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(message);
    if (!m_isolationStreamClosed) {
        m_isolationStreamClosed = true;
        m_session.m_live->client().sendAudioStreamEnd();
        qCInfo(lcAssistantSpeech) << "closed upstream audio while speaker isolation is unavailable";
    }
}

void AssistantSpeech::updateTurnScopedMediaDucking() {
    // Nothing here lowers other media's volume; a ducked state is only ever released.
    m_mediaVolumeDucked = false;
    if (m_state.activityHint().startsWith(QStringLiteral("Music ducked"))) m_state.setActivityHint(QString());
}

void AssistantSpeech::forceRestoreMediaDucking() {
    m_mediaDuckRestoreTask.cancel();
    m_interactionDuckingActive = false;
    updateTurnScopedMediaDucking();
}

void AssistantSpeech::beginSession() {
    m_wasInterrupted = m_serverAssistantTurnActive = false;
    m_speakerIsolationRecovering = m_isolationStreamClosed = false;
}

}  // namespace qm
