#include "Voice/Session/AssistantSpeech.h"

#include "Canvas/Store/CanvasStore.h"
#include "Cognition/CognitionService.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Direct/DirectLocalActions.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcAssistantSpeech, "voice")

namespace qm {

namespace {

QCoro::Task<bool> probeBrowserAudio(QPointer<CanvasStore> canvas) {
    if (!canvas) co_return false;
    auto probing = canvas->anyBrowserAudioPlaying();
    co_return co_await probing;
}

// Without a canvas there is nothing to poll.
std::function<QCoro::Task<bool>()> browserAudioProbe(CanvasStore* canvas) {
    if (!canvas) return {};
    return [canvas = QPointer<CanvasStore>(canvas)] { return probeBrowserAudio(canvas); };
}

bool eventsBatchCarriesAssistantContent(const GeminiLiveEvent::ServerContent& batch) {
    return !batch.audio.isEmpty() || batch.outputTranscript.has_value() || batch.generationComplete ||
           batch.turnComplete;
}

}  // namespace

AssistantSpeech::AssistantSpeech(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services)
    : m_host(host),
      m_clock(clock),
      m_state(state),
      m_services(services),
      m_mediaPoll(clock, {.sessionActive = [this] { return m_host.isActive(); },
                          .anyBrowserAudioPlaying = browserAudioProbe(services.canvas),
                          .polled = [this] { updateTurnScopedMediaDucking(); }}) {}

void AssistantSpeech::handleServerContent(const GeminiLiveEvent::ServerContent& batch) {
    if (m_host.isTextOnlySession()) m_parts.typed->typedTurnPresenter().observeProviderProgress(batch);
    const bool assistantContent = eventsBatchCarriesAssistantContent(batch);
    if (!batch.audio.isEmpty() || batch.outputTranscript || batch.generationComplete || batch.turnComplete)
        Q_EMIT responseEvidenceArrived();
    if (batch.inputTranscript) m_parts.turns->handleInputTranscript(*batch.inputTranscript);
    if (!m_host.isActive()) return;

    const ToolSpeech toolSpeech = screenSpeechDuringTools(batch, assistantContent);
    if (toolSpeech == ToolSpeech::dropped) return;
    if ((!batch.audio.isEmpty() || batch.outputTranscript) &&
        m_state.activityHint().startsWith(QStringLiteral("Computer Use ·")))
        m_state.setActivityHint(QString());
    if (toolSpeech != ToolSpeech::postResult && heldBackForLocalReceipt(batch)) return;

    if (m_host.isTextOnlySession()) {
        receiveTypedContent(batch);
        return;
    }
    if (batch.interrupted) {
        handleInterruptedContent(batch);
        return;
    }

    bool newSpeech = false;
    std::optional<quint64> captionEpoch;
    if (!batch.audio.isEmpty() && !m_wasInterrupted) {
        if (!closeUserTurnForAssistantAudio()) return;
        captionEpoch = openAssistantSpeech();
        newSpeech = true;
    }
    if (batch.outputTranscript && !m_wasInterrupted) appendOutputTranscript(*batch.outputTranscript, newSpeech);
    if (newSpeech && captionEpoch && !playAssistantAudio(batch.audio, *captionEpoch)) return;

    if (batch.generationComplete) m_parts.caption->markGenerationComplete();

    if (batch.turnComplete) {
        m_parts.turns->handleAssistantTurnComplete();
        if (toolSpeech == ToolSpeech::postResult) m_host.turn().leaveProviderToolSpeechPhase();
    }
}

AssistantSpeech::ToolSpeech AssistantSpeech::screenSpeechDuringTools(const GeminiLiveEvent::ServerContent& batch,
                                                                     bool assistantContent) {
    if (!m_host.turn().providerToolSpeechPhase() ||
        m_host.turn().providerToolSpeechPhase()->epoch != m_host.turn().epoch())
        return ToolSpeech::none;
    using Kind = ProviderToolSpeechLifecyclePolicy::Phase::Kind;
    if (m_host.turn().providerToolSpeechPhase()->kind == Kind::awaitingPostResult)
        return m_host.turn().providerToolSpeechPhase()->generation == m_host.sessionGeneration()
                   ? ToolSpeech::postResult
                   : ToolSpeech::none;
    if (m_host.turn().providerToolSpeechPhase()->generation != m_host.sessionGeneration() || !assistantContent ||
        batch.interrupted)
        return ToolSpeech::none;
    // The model talks while its tools run: its words are dropped.
    if (batch.turnComplete) {
        m_parts.turns->handleAssistantTurnComplete();
        m_host.turn().leaveProviderToolSpeechPhase();
    }
    return ToolSpeech::dropped;
}

bool AssistantSpeech::heldBackForLocalReceipt(const GeminiLiveEvent::ServerContent& batch) {
    VoiceTurn& turn = m_host.turn();
    if (const std::optional<quint64> tail = turn.localReceiptAssistantSuppressionTailEpoch()) {
        if (batch.interrupted || (turn.epoch() != *tail && (!batch.audio.isEmpty() || m_host.isTextOnlySession()))) {
            turn.clearLocalReceiptAssistantSuppressionTail();
        } else {
            if (batch.turnComplete) {
                turn.clearLocalReceiptAssistantSuppressionTail();
                m_parts.turns->handleAssistantTurnComplete();
                m_parts.direct->continueOwnedComputerUse();
            }
            return true;
        }
    }
    // A local answer of the turn has told the user; an interruption still passes.
    if (batch.interrupted) return false;
    if (m_parts.direct->suppressesModelReply()) {
        if (batch.turnComplete) {
            m_parts.turns->handleAssistantTurnComplete();
            m_parts.direct->continueOwnedComputerUse();
        }
        return true;
    }
    return m_parts.direct->quarantine(batch);
}

void AssistantSpeech::receiveTypedContent(const GeminiLiveEvent::ServerContent& batch) {
    if (m_parts.typed->typedTurnPresenter().receive(batch, false)) {
        m_parts.turns->setPendingModelTranscript(m_parts.typed->typedTurnPresenter().assistantText());
        if (m_host.turn().metricRequestID() && m_services.requestMetrics)
            m_services.requestMetrics->markFeedback(*m_host.turn().metricRequestID(), m_host.uptimeSeconds());
    }
    if (batch.turnComplete) m_parts.turns->handleAssistantTurnComplete();
}

void AssistantSpeech::handleInterruptedContent(const GeminiLiveEvent::ServerContent& batch) {
    Q_EMIT assistantInterrupted();
    beginInteractionDucking();
    const bool speaking = m_host.voicePhase().kind() == VoicePhase::Kind::speaking;
    if (m_parts.bargeIn->streamingConfirmed()) {
        m_host.audio().flushPlayback(false, 0.9, true);
    } else {
        m_host.audio().flushPlayback(speaking, 0.9, false);
        m_wasInterrupted = true;
    }
    m_parts.caption->interruptAssistantCaption();
    m_speakingSettleTask.cancel();
    if (speaking && !m_parts.bargeIn->streamingConfirmed()) m_host.transcriber().restartSegment();
    m_host.setVoicePhase(VoicePhase::listening());
    scheduleInteractionDuckingRestore();
    if (batch.turnComplete) m_parts.turns->handleAssistantTurnComplete();
}

bool AssistantSpeech::closeUserTurnForAssistantAudio() {
    if (!ToolDispatchAuthorityPolicy::assistantAudioClosesWitnessedTurn(true, m_host.turn().latestUserIntentText()))
        return true;
    if (m_host.usingLocalCaptions()) {
        const auto open = m_parts.turns->recognizerOpenSegment();
        if (open == m_host.turn().locallyWitnessedAuthoritySegment()) {
            if (const auto segment = m_host.transcriber().finalizeCurrentSegment()) {
                m_host.turn().closeLocalSegment(*segment);
                m_parts.localSpeech->markProviderTurnBoundary(*segment);
            }
        }
    } else if (!m_host.turn().latestUserIntentIsFinal()) {
        m_host.turn().closeUserWordsByAssistantAudio();
        if (m_services.traces && m_host.turn().activeVoiceActionTraceEpoch() == m_host.turn().epoch())
            m_services.traces->mark(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceStage::endpointCommitted);
        m_parts.localSpeech->validateProvisionalTerminalActions(m_host.turn().finalUserAuthorityText());
        m_parts.localSpeech->retirePendingVoiceConfirmationIfNeeded();
        m_parts.localSpeech->maybeStartDirectLocalAction(m_host.turn().finalUserAuthorityText());
        return m_host.isActive();
    }
    return true;
}

quint64 AssistantSpeech::openAssistantSpeech() {
    const QStringList released = m_parts.caption->markAssistantAudioStarted();
    const bool tailBusy = m_host.turn().toolExecutionTail() &&
                          m_host.turn().toolExecutionTail()->authorityEpoch == m_host.turn().epoch() &&
                          m_host.toolsInFlight();
    if (m_host.turn().completedUserIntentEpoch() == m_host.turn().epoch() && !tailBusy &&
        !m_parts.turns->validPendingProviderToolContinuation())
        m_parts.turns->beginEpochProvenByNewAssistantAudio();
    m_parts.bargeIn->clearStreamingConfirmation();
    m_serverAssistantTurnActive = true;
    beginInteractionDucking();
    m_parts.caption->finalizeIfPlaybackDrained();
    const quint64 captionEpoch = m_parts.caption->ensureAssistantCaptionTurn();
    m_parts.caption->markAssistantAudioStarted();
    for (const QString& fragment : released) {
        beginInteractionDucking();
        m_parts.caption->appendAssistantTranscript(fragment);
    }
    return captionEpoch;
}

void AssistantSpeech::appendOutputTranscript(const QString& transcript, bool newSpeech) {
    for (const QString& fragment : m_parts.caption->ingestTranscript(transcript, newSpeech)) {
        beginInteractionDucking();
        m_parts.caption->appendAssistantTranscript(fragment);
        m_parts.caption->syncIfPlaybackDrained();
    }
}

bool AssistantSpeech::playAssistantAudio(const QList<QByteArray>& audio, quint64 captionEpoch) {
    for (const QByteArray& chunk : audio) {
        if (!m_assistantAudioHealth.accepts(chunk, captionEpoch)) {
            qCWarning(lcAssistantSpeech, "assistant speech stopped: malformed or non-progressing audio");
            m_host.audio().flushPlayback(true, 0.9, false);
            m_parts.caption->interruptAssistantCaption();
            Q_EMIT replyAbandoned(QStringLiteral("Voice reply interrupted"),
                                  QStringLiteral("The voice reply became invalid and was stopped. Check "
                                                 "the action result before retrying."));
            Q_EMIT deactivationNeeded("handle(serverContent:)", __LINE__);
            return false;
        }
        Q_EMIT assistantAudio(chunk);
        if (m_host.audio().enqueuePlayback(chunk, captionEpoch)) {
            m_parts.caption->scheduleAudio(chunk.size() / 2, captionEpoch);
        }
    }
    return true;
}

void AssistantSpeech::playbackActivityChanged(bool active) {
    if (!m_host.isActive() || m_host.voicePhase().isError()) return;
    m_speakingSettleTask.cancel();
    m_audioStreamEndTask.cancel();
    const qint64 generation = m_host.sessionGeneration();
    if (!active) {
        m_parts.bargeIn->cancelPendingBargeIn();
        VoiceSessionTasks::runAfter(m_clock, std::chrono::seconds(4), m_parts.caption->startRecentModelSpeechClear(),
                                    [self = QPointer(this), generation] {
                                        if (self && self->m_host.sessionGeneration() == generation)
                                            self->m_parts.caption->forgetRecentModelSpeech();
                                    });
        if (!m_speakerIsolationRecovering && !m_parts.bargeIn->streamingConfirmed()) {
            VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(350), m_speakingSettleTask.start(),
                                        [self = QPointer(this)] {
                                            if (!self || !self->m_host.isActive()) return;
                                            if (self->m_host.voicePhase().kind() == VoicePhase::Kind::speaking) {
                                                self->m_host.setVoicePhase(VoicePhase::listening());
                                                self->m_host.transcriber().restartSegment();
                                            }
                                            self->scheduleInteractionDuckingRestore();
                                        });
            return;
        }
        if (!m_speakerIsolationRecovering && m_parts.bargeIn->streamingConfirmed() && !m_host.voicePhase().isError())
            m_host.setVoicePhase(VoicePhase::listening());
        scheduleInteractionDuckingRestore();
        return;
    }
    const bool closing =
        m_host.transcriber().isActive() && !m_host.transcriber().currentSegmentIdentifier().has_value();
    if (!closing) m_parts.localSpeech->finalizePendingLocalSpeechSequence(QStringLiteral("assistant_playback"));
    if (!m_host.isActive()) return;
    m_parts.bargeIn->clearStreamingConfirmation();
    m_host.turn().endLocalUserIntent();
    m_parts.caption->cancelRecentModelSpeechClear();
    beginInteractionDucking();
    if (m_host.voicePhase().kind() != VoicePhase::Kind::speaking && !closing) m_host.transcriber().restartSegment();
    if (!m_speakerIsolationRecovering) m_host.setVoicePhase(VoicePhase::speaking());
    VoiceSessionTasks::runAfter(
        m_clock, std::chrono::seconds(1), m_audioStreamEndTask.start(), [self = QPointer(this), generation] {
            if (!self || !self->m_host.isActive() || self->m_host.sessionGeneration() != generation ||
                self->m_host.voicePhase().kind() != VoicePhase::Kind::speaking)
                return;
            self->m_host.client().sendAudioStreamEnd();
            qCInfo(lcAssistantSpeech, "closed quarantined upstream audio stream during playback");
        });
}

void AssistantSpeech::beginInteractionDucking() {
    if (!m_host.isActive() || m_host.isTextOnlySession()) return;
    m_mediaDuckRestoreTask.cancel();
    m_interactionDuckingActive = true;
    updateTurnScopedMediaDucking();
}

void AssistantSpeech::scheduleInteractionDuckingRestore() {
    const qint64 generation = m_host.sessionGeneration();
    VoiceSessionTasks::runAfter(
        m_clock, std::chrono::milliseconds(1500), m_mediaDuckRestoreTask.start(), [self = QPointer(this), generation] {
            if (!self || !self->m_host.isActive() || self->m_host.sessionGeneration() != generation) return;
            self->m_interactionDuckingActive = false;
            self->updateTurnScopedMediaDucking();
        });
}

void AssistantSpeech::speakerIsolationChanged(const SpeakerIsolationState& state) {
    if (!m_host.isActive()) return;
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
        if (!m_host.voicePhase().isError())
            m_host.setVoicePhase(m_serverAssistantTurnActive ? VoicePhase::speaking() : VoicePhase::listening());
        if (m_host.usingLocalCaptions()) m_host.transcriber().restartSegment();
        break;
    case SpeakerIsolationState::Kind::failed:
        Q_EMIT errorToShow(
            QStringLiteral("Speaker isolation unavailable"),
            state.message.isEmpty()
                ? QStringLiteral("The digital output witness stopped, so Quillmere cannot safely distinguish "
                                 "your voice from speaker/media audio.")
                : state.message);
        Q_EMIT deactivationNeeded("speakerIsolationChanged(_:)", 2674);
        m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Speaker isolation unavailable")));
        break;
    }
}

void AssistantSpeech::beginSpeakerIsolationRecovery(const QString& message) {
    m_speakerIsolationRecovering = true;
    m_parts.bargeIn->cancelPendingBargeIn();
    m_parts.bargeIn->clearStreamingConfirmation();
    m_host.setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(message);
    if (!m_isolationStreamClosed) {
        m_isolationStreamClosed = true;
        m_host.client().sendAudioStreamEnd();
        qCInfo(lcAssistantSpeech, "closed upstream audio while speaker isolation is unavailable");
    }
}

void AssistantSpeech::updateTurnScopedMediaDucking() {
    // Nothing here lowers other media's volume; a ducked state is only ever released.
    if (m_mediaVolumeDucked && m_services.canvas) m_services.canvas->setAllBrowserMediaVolume(1.0);
    m_mediaVolumeDucked = false;
    if (m_state.activityHint().startsWith(QStringLiteral("Music ducked"))) m_state.setActivityHint(QString());
}

void AssistantSpeech::forceRestoreMediaDucking() {
    m_mediaDuckRestoreTask.cancel();
    m_interactionDuckingActive = false;
    updateTurnScopedMediaDucking();
}

void AssistantSpeech::stopMediaPolling() {
    m_mediaPoll.stop();
    forceRestoreMediaDucking();
}

void AssistantSpeech::beginSession() {
    m_mediaPoll.start();
    m_wasInterrupted = m_serverAssistantTurnActive = false;
    m_speakerIsolationRecovering = m_isolationStreamClosed = false;
}

}  // namespace qm
