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
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;

// The user talking over the assistant: interruptions by shortcut, typing or words checked
// against the assistant's own echo, and the pause reflex when the user stops other media.
// Main thread only; owned by the session.
class VoiceBargeIn : public QObject {
public:
    explicit VoiceBargeIn(VoiceSession& session);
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
    void clearStreamingConfirmation() { m_streamingConfirmedBargeIn = false; }
    void considerExternalMediaReflex(const QString& text, bool isFinal, std::uint64_t token,
                                     std::optional<qint64> segment);
    void handleExternalMediaSpeechEnded(std::uint64_t token);
    void handleExternalMediaQuarantineRetired(std::uint64_t token);

private:
    friend class AssistantSpeech;
    friend class LiveConnection;
    friend class LocalSpeechTurns;
    friend class VoiceSession;

    VoiceSession& m_session;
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
