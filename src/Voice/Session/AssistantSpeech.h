#pragma once

#include <QObject>
#include <QString>

#include "AudioDSP/Audio/AssistantAudioHealthPolicy.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/BrowserMediaPoll.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class DirectLocalActions;

class AssistantCaption;
class AudioPipeline;
class LiveTranscriber;
class LocalSpeechTurns;
class TypedCommands;
class VoiceBargeIn;
class VoiceTurns;
class VoiceTurn;
struct SpeakerIsolationState;

// The assistant's side of a spoken turn: its server content and audio, playback starting and
// stopping, ducking other media while the user and assistant talk, and speaker isolation.
// Main thread only; owned by the session.
class AssistantSpeech : public QObject {
    Q_OBJECT
public:
    // What the assistant's speech needs from the session that owns it.
    class Host : public VoiceSessionFacts {
    public:
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual LiveTranscriber& transcriber() const = 0;
        virtual GeminiLiveClient& client() const = 0;
        virtual VoiceTurn& turn() = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts the assistant's words and audio drive; some are made after the
    // speech, so all are attached once they exist.
    struct Parts {
        VoiceBargeIn* bargeIn = nullptr;
        LocalSpeechTurns* localSpeech = nullptr;
        VoiceTurns* turns = nullptr;
        AssistantCaption* caption = nullptr;
        TypedCommands* typed = nullptr;
        DirectLocalActions* direct = nullptr;
    };

    AssistantSpeech(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services);
    void attach(Parts parts) { m_parts = parts; }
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
    // The session ended: the browser-media poll stops and ducked media is restored.
    void stopMediaPolling();
    const BrowserMediaPoll& mediaPoll() const { return m_mediaPoll; }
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
    void closeAssistantTurn() { m_serverAssistantTurnActive = false; }
    bool isolationRecovering() const { return m_speakerIsolationRecovering; }
    void cancelPlaybackSettling() {
        m_speakingSettleTask.cancel();
        m_audioStreamEndTask.cancel();
    }

Q_SIGNALS:
    // The session must end; `caller` and `line` name where, for the log.
    void deactivationNeeded(const char* caller, int line);
    // A failure the user is told of.
    void errorToShow(const QString& title, const QString& message);
    // A chunk of the assistant's voice about to play; a connected remote listener hears it too.
    void assistantAudio(const QByteArray& chunk);
    // The model stopped its reply because the user spoke over it.
    void assistantInterrupted();
    // The model answered the turn with audio, a transcript or the end of its turn.
    void responseEvidenceArrived();
    // The assistant's reply was stopped and cannot finish; `title` and `message` tell the user.
    void replyAbandoned(const QString& title, const QString& message);

private:
    // How a batch stands against the model's own tool calls of the current turn.
    enum class ToolSpeech {
        none,
        // The tools' results are in: the turn's end also ends the tool-speech phase.
        postResult,
        // The model talked while its tools ran; the batch is dropped.
        dropped,
    };

    // Steps of handleServerContent, in the order they run.
    ToolSpeech screenSpeechDuringTools(const GeminiLiveEvent::ServerContent& batch, bool assistantContent);
    // A local receipt told the turn: the model's own account of it is dropped until its turn
    // ends. True when the batch was dropped.
    bool heldBackForLocalReceipt(const GeminiLiveEvent::ServerContent& batch);
    void receiveTypedContent(const GeminiLiveEvent::ServerContent& batch);
    void handleInterruptedContent(const GeminiLiveEvent::ServerContent& batch);
    // False when closing the user's words ended the session.
    bool closeUserTurnForAssistantAudio();
    // Opens the assistant's spoken turn; returns its caption epoch.
    quint64 openAssistantSpeech();
    void appendOutputTranscript(const QString& transcript, bool newSpeech);
    // False when a chunk was refused and the reply abandoned: the session is ending.
    bool playAssistantAudio(const QList<QByteArray>& audio, quint64 captionEpoch);

    Host& m_host;
    Parts m_parts;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    AssistantAudioHealthPolicy m_assistantAudioHealth;
    VoiceTaskSlot m_speakingSettleTask;
    VoiceTaskSlot m_audioStreamEndTask;
    bool m_interactionDuckingActive = false;
    bool m_mediaVolumeDucked = false;
    VoiceTaskSlot m_mediaDuckRestoreTask;
    BrowserMediaPoll m_mediaPoll;
    bool m_speakerIsolationRecovering = false;
    bool m_isolationStreamClosed = false;
    bool m_wasInterrupted = false;
    bool m_serverAssistantTurnActive = false;
};

}  // namespace qm
