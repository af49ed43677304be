#pragma once

#include <QObject>
#include <QString>

#include "AudioDSP/Audio/AssistantAudioHealthPolicy.h"
#include "Core/AppShell/AppState.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;
struct SpeakerIsolationState;

// The assistant's side of a spoken turn: its server content and audio, playback starting and
// stopping, ducking other media while the user and assistant talk, and speaker isolation.
// Main thread only; owned by the session.
class AssistantSpeech : public QObject {
public:
    explicit AssistantSpeech(VoiceSession& session);
    void beginSession();

    void handleServerContent(const GeminiLiveEvent::ServerContent& batch);
    // Playback activity.
    void playbackActivityChanged(bool active);
    void beginInteractionDucking();
    void scheduleInteractionDuckingRestore();
    void speakerIsolationChanged(const SpeakerIsolationState& state);
    void beginSpeakerIsolationRecovery(const QString& message);
    void updateTurnScopedMediaDucking();
    void forceRestoreMediaDucking();
    bool serverAssistantTurnActive() const { return m_serverAssistantTurnActive; }
    bool wasInterrupted() const { return m_wasInterrupted; }
    // The user cut in: what the assistant was saying counts as interrupted if it was still talking.
    void markInterrupted() {
        m_wasInterrupted = m_serverAssistantTurnActive;
        m_speakingSettleTask.cancel();
    }
    void cancelAudioStreamEnd() { m_audioStreamEndTask.cancel(); }
    // A fresh connection starts with no assistant turn open and nothing interrupted.
    void resetTurnState() { m_serverAssistantTurnActive = m_wasInterrupted = false; }
    void cancelPlaybackSettling() {
        m_speakingSettleTask.cancel();
        m_audioStreamEndTask.cancel();
    }

private:
    friend class VoiceSession;
    friend class VoiceTurns;

    VoiceSession& m_session;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    AssistantAudioHealthPolicy m_assistantAudioHealth;
    VoiceTaskSlot m_speakingSettleTask;
    VoiceTaskSlot m_audioStreamEndTask;
    bool m_interactionDuckingActive = false;
    bool m_mediaVolumeDucked = false;
    VoiceTaskSlot m_mediaDuckRestoreTask;
    bool m_speakerIsolationRecovering = false;
    bool m_isolationStreamClosed = false;
    bool m_wasInterrupted = false;
    bool m_serverAssistantTurnActive = false;
};

}  // namespace qm
