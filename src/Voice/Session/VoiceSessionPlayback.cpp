// The assistant's playback starting and stopping, interaction ducking and the
// speaker-isolation states of the audio pipeline.
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoicePlayback, "voice")

namespace qm {

void VoiceSession::playbackActivityChanged(bool active) {
    if (!m_isActive || voicePhase().isError()) return;
    m_speakingSettleTask.cancel();
    m_audioStreamEndTask.cancel();
    const qint64 generation = m_sessionGeneration;
    if (!active) {
        cancelPendingBargeIn();
        VoiceSessionTasks::runAfter(m_clock, std::chrono::seconds(4), m_recentModelSpeechClearTask.start(),
                                    [self = QPointer(this), generation] {
                                        if (self && self->m_sessionGeneration == generation)
                                            self->m_recentModelSpeech.clear();
                                    });
        if (!m_speakerIsolationRecovering && !m_streamingConfirmedBargeIn) {
            VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(350), m_speakingSettleTask.start(),
                                        [self = QPointer(this)] {
                                            if (!self || !self->m_isActive) return;
                                            if (self->voicePhase().kind() == VoicePhase::Kind::speaking) {
                                                self->setVoicePhase(VoicePhase::listening());
                                                self->m_transcriber->restartSegment();
                                            }
                                            self->scheduleInteractionDuckingRestore();
                                        });
            return;
        }
        if (!m_speakerIsolationRecovering && m_streamingConfirmedBargeIn && !voicePhase().isError())
            setVoicePhase(VoicePhase::listening());
        scheduleInteractionDuckingRestore();
        return;
    }
    const bool closing = m_transcriber->isActive() && !m_transcriber->currentSegmentIdentifier().has_value();
    if (!closing) finalizePendingLocalSpeechSequence(QStringLiteral("assistant_playback"));
    if (!m_isActive) return;
    m_streamingConfirmedBargeIn = false;
    m_turn.localUserIntentActive = false;
    m_recentModelSpeechClearTask.cancel();
    beginInteractionDucking();
    if (voicePhase().kind() != VoicePhase::Kind::speaking && !closing) m_transcriber->restartSegment();
    if (!m_speakerIsolationRecovering) setVoicePhase(VoicePhase::speaking());
    VoiceSessionTasks::runAfter(
        m_clock, std::chrono::seconds(1), m_audioStreamEndTask.start(), [self = QPointer(this), generation] {
            if (!self || !self->m_isActive || self->m_sessionGeneration != generation ||
                self->voicePhase().kind() != VoicePhase::Kind::speaking)
                return;
            self->m_client->sendAudioStreamEnd();
            qCInfo(lcVoicePlayback) << "closed quarantined upstream audio stream during playback";
        });
}

void VoiceSession::beginInteractionDucking() {
    if (!m_isActive || m_isTextOnlySession) return;
    m_mediaDuckRestoreTask.cancel();
    m_interactionDuckingActive = true;
    updateTurnScopedMediaDucking();
}

void VoiceSession::scheduleInteractionDuckingRestore() {
    const qint64 generation = m_sessionGeneration;
    VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(1500), m_mediaDuckRestoreTask.start(),
                                [self = QPointer(this), generation] {
                                    if (!self || !self->m_isActive || self->m_sessionGeneration != generation) return;
                                    self->m_interactionDuckingActive = false;
                                    self->updateTurnScopedMediaDucking();
                                });
}

void VoiceSession::speakerIsolationChanged(const SpeakerIsolationState& state) {
    if (!m_isActive) return;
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
        if (!voicePhase().isError())
            setVoicePhase(m_serverAssistantTurnActive ? VoicePhase::speaking() : VoicePhase::listening());
        if (m_usingLocalCaptions) m_transcriber->restartSegment();
        break;
    case SpeakerIsolationState::Kind::failed:
        postError(QStringLiteral("Speaker isolation unavailable"),
                  state.message.isEmpty()
                      ? QStringLiteral("The digital output witness stopped, so Quillmere cannot safely distinguish "
                                       "your voice from speaker/media audio.")
                      : state.message);
        deactivate("speakerIsolationChanged(_:)", 2674);
        setVoicePhase(VoicePhase::error(QStringLiteral("Speaker isolation unavailable")));
        break;
    }
}

void VoiceSession::beginSpeakerIsolationRecovery(const QString& message) {
    m_speakerIsolationRecovering = true;
    cancelPendingBargeIn();
    m_streamingConfirmedBargeIn = false;
    setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(message);
    if (!m_isolationStreamClosed) {
        m_isolationStreamClosed = true;
        m_client->sendAudioStreamEnd();
        qCInfo(lcVoicePlayback) << "closed upstream audio while speaker isolation is unavailable";
    }
}

}  // namespace qm
