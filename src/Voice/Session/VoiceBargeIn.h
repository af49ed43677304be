#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AssistantEcho;
class AudioPipeline;
class LiveTranscriber;
class VoiceUserCaptionPresenter;
class VoiceTurn;

// The user talking over the assistant: interruptions by shortcut, typing or words checked
// against the assistant's own echo, and the pause reflex when the user stops other media.
// Main thread only; owned by the session.
class VoiceBargeIn : public QObject {
    Q_OBJECT
public:
    // What barge-in needs from the session that owns it.
    class Host : public VoiceSessionFacts {
    public:
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual LiveTranscriber& transcriber() const = 0;
        virtual VoiceTurn& turn() = 0;
        virtual VoiceUserCaptionPresenter& userCaptionPresenter() = 0;

    protected:
        ~Host() = default;
    };

    VoiceBargeIn(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services);
    // The assistant's caption, made after barge-in, tells its echo apart from the user's words.
    void attach(const AssistantEcho& echo) { m_echo = &echo; }
    void beginSession() { m_streamingConfirmedBargeIn = false; }

    // Barge-in.
    void registerInterruption(bool restartTranscriber);
    void bargeInCheck(qint64 generation, std::uint64_t token, bool isFinal);
    void acceptWordValidatedBargeIn(const QString& words, std::uint64_t token);
    void finishExternalMediaRecognition(std::uint64_t token, std::optional<qint64> segment);
    static QCoro::Task<> runExternalMediaReflex(QPointer<VoiceBargeIn> self, std::shared_ptr<MediaPlayers> players,
                                                std::uint64_t token, std::optional<qint64> segment,
                                                std::stop_token stop);
    void finishExternalMediaReflex(std::uint64_t token, std::optional<qint64> segment, const QJsonObject& result);
    void considerBargeInPartial(const QString& text, bool isFinal);
    void cancelPendingBargeIn();
    // Forgets the media reflex and the recognition held back while media played.
    void forgetExternalMedia();
    // Words heard while media plays belong to its quarantine; returns the segment held for it.
    std::optional<qint64> adoptExternalMediaRecognition(std::uint64_t token, qint64 segment) {
        if (m_externalMediaRecognitionToken != token) {
            m_externalMediaRecognitionToken = token;
            m_externalMediaRecognitionSegment = segment;
        }
        return m_externalMediaRecognitionSegment;
    }
    void clearStreamingConfirmation() { m_streamingConfirmedBargeIn = false; }
    // The user's words, not echo, cut the assistant off while it streamed.
    bool streamingConfirmed() const { return m_streamingConfirmedBargeIn; }
    void considerExternalMediaReflex(const QString& text, bool isFinal, std::uint64_t token,
                                     std::optional<qint64> segment);
    void handleExternalMediaQuarantineOpened(std::uint64_t token);
    void handleExternalMediaSpeechEnded(std::uint64_t token);
    void handleExternalMediaQuarantineRetired(std::uint64_t token);

Q_SIGNALS:
    // An interruption was registered: the assistant's caption and speech stop.
    void assistantCutOff();
    // The user's words, not echo, cut in: the reply's audio stream and its usage are settled.
    void wordsCutIn();
    // The words that cut in open a new user turn, before the turn takes them.
    void userTurnCutIn();
    // The turn took the words that cut in, before their caption shows.
    void cutInWordsCommitted();
    // The words that cut in are shown and may start a local action.
    void cutInWordsShown(const QString& words);
    // Local words of this recognition segment no longer authorise anything.
    void segmentAbandoned(std::optional<qint64> segment);
    // A notice the user is told of.
    void infoToShow(const QString& title, const QString& message);

private:
    Host& m_host;
    const AssistantEcho* m_echo = nullptr;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    VoiceTaskSlot m_bargeInEvidenceTask;
    std::optional<std::uint64_t> m_bargeInEvidenceTaskToken;
    QString m_pendingBargeInPartial;
    std::optional<std::uint64_t> m_pendingBargeInToken;
    bool m_streamingConfirmedBargeIn = false;
    double m_lastAcceptedBargeInTime = -1e9;
    std::optional<std::uint64_t> m_handledExternalMediaReflexToken;
    std::optional<std::uint64_t> m_externalMediaRecognitionToken;
    std::optional<qint64> m_externalMediaRecognitionSegment;
    VoiceTaskSlot m_externalMediaReflexTask;
};

}  // namespace qm
