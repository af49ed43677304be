#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "AudioDSP/Audio/AssistantCaptionTimeline.h"
#include "Core/AppShell/AppState.h"
#include "Voice/Session/AssistantEcho.h"
#include "Voice/Session/VoiceSessionRecords.h"

namespace qm {

class VoiceTurns;
class VoiceTurn;

// The assistant's caption line of the voice session: the words shown as the audio plays, held
// back until their sound is heard. Main thread only; owned by the session.
class AssistantCaption : public QObject, public AssistantEcho {
    Q_OBJECT

public:
    // The caption reads the user's current turn and hands its visible words to the turns.
    AssistantCaption(AppState& state, const VoiceTurn& turn, VoiceTurns& turns);
    void beginSession();

    // Typed commands and captions.
    quint64 ensureAssistantCaptionTurn();
    void appendAssistantTranscript(const QString& fragment);
    void syncAssistantCaption();
    void finalizeAssistantCaption(quint64 epoch);
    // Finalises the assistant's caption line, flushes the turn's transcripts and forgets the line.
    void closeAssistantCaptionLine();
    void interruptAssistantCaption();
    void handlePlaybackProgress(std::uint64_t captionEpoch, int frames);
    void handlePlaybackDrained(std::uint64_t captionEpoch);
    bool hasActiveLine() const { return m_activeAssistantCaptionEpoch.has_value(); }
    std::optional<quint64> activeEpoch() const { return m_activeAssistantCaptionEpoch; }
    bool playbackDrained() const { return m_assistantCaptionTimeline.isPlaybackDrained(); }
    // The line whose sound has all been heard is closed before the next one starts.
    void finalizeIfPlaybackDrained() {
        if (m_activeAssistantCaptionEpoch && playbackDrained())
            finalizeAssistantCaption(*m_activeAssistantCaptionEpoch);
    }
    void syncIfPlaybackDrained() {
        if (m_activeAssistantCaptionEpoch && playbackDrained()) syncAssistantCaption();
    }
    // Transcript held back until the assistant's audio starts; returns what it releases.
    QStringList markAssistantAudioStarted() { return m_assistantTranscriptIngress.markAssistantAudioStarted(); }
    QStringList ingestTranscript(const QString& text, bool batchContainsAudio) {
        return m_assistantTranscriptIngress.ingestTranscript(text, batchContainsAudio);
    }
    void scheduleAudio(std::int64_t frames, quint64 epoch) {
        m_assistantCaptionHasAudio = true;
        m_assistantCaptionTimeline.scheduleAudio(frames, epoch);
    }
    void markGenerationComplete() {
        if (m_activeAssistantCaptionEpoch && m_assistantCaptionTimeline.epoch() == m_activeAssistantCaptionEpoch &&
            !m_assistantCaptionTimeline.isInterrupted())
            m_assistantCaptionTimeline.markGenerationComplete(*m_activeAssistantCaptionEpoch);
    }
    std::stop_token startRecentModelSpeechClear() { return m_recentModelSpeechClearTask.start(); }
    void markTurnComplete() {
        if (m_assistantCaptionTimeline.epoch() == m_activeAssistantCaptionEpoch &&
            !m_assistantCaptionTimeline.isInterrupted())
            m_assistantCaptionTimeline.markTurnComplete(*m_activeAssistantCaptionEpoch);
    }
    bool hasAudio() const { return m_assistantCaptionHasAudio; }
    // What the assistant said last, which the microphone may hear back as echo.
    const QString& recentModelSpeech() const override { return m_recentModelSpeech; }
    void markTranscriptUserBoundary() { m_assistantTranscriptIngress.markUserBoundary(); }
    void forgetRecentModelSpeech() { m_recentModelSpeech.clear(); }
    // Speech the assistant's voice plays besides the model's own (a spoken receipt).
    void setRecentModelSpeech(const QString& text) { m_recentModelSpeech = text; }
    void cancelRecentModelSpeechClear() { m_recentModelSpeechClearTask.cancel(); }

Q_SIGNALS:
    // The caption's visible words and the user turn they answer, each time they are shown: a
    // question the model speaks counts as asked once the user can see it.
    void visibleTextShown(quint64 userIntentEpoch, const QString& visibleText);

private:
    AppState& m_state;
    const VoiceTurn& m_turn;
    VoiceTurns& m_turns;
    AssistantCaptionTimeline m_assistantCaptionTimeline{AssistantCaptionTimeline::Configuration{24000, 3.0, 8192}};
    quint64 m_assistantCaptionEpochCounter = 0;
    std::optional<quint64> m_activeAssistantCaptionEpoch;
    std::optional<quint64> m_activeAssistantCaptionUserIntentEpoch;
    std::optional<QUuid> m_activeAssistantCaptionLineID;
    bool m_assistantCaptionHasAudio = false;
    AssistantTranscriptIngressGate m_assistantTranscriptIngress{8192};
    QString m_recentModelSpeech;
    VoiceTaskSlot m_recentModelSpeechClearTask;
};

}  // namespace qm
