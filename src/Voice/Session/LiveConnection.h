#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Core/AppShell/AppState.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/GeminiLiveSessionReadinessGate.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;

// The session's connection to the Live model: the client, model selection and readiness per
// session generation, the reconnect after a close or stall, and the model switch after a quota
// close. Main thread only; owned by the session.
class LiveConnection : public QObject {
public:
    explicit LiveConnection(VoiceSession& session);
    void cancelStartup() { m_sessionStartupTask.cancel(); }
    // Selects a Live model for the new session generation and connects; the voice stays when none is given.
    void begin(qint64 generation, const QString& key, std::optional<QString> voiceName);

    static QCoro::Task<> runStartup(QPointer<LiveConnection> self, qint64 generation, QString key,
                                    std::stop_token stop);
    static QCoro::Task<> runReroute(QPointer<LiveConnection> self, qint64 generation,
                                    GeminiLiveSessionReadinessGate::Configuration exhausted, std::stop_token stop);
    void connectLive();
    void storeLiveModel(const QString& model);
    QString buildSystemPrompt() const;
    bool pendingBelongsToCurrentGeneration() const;
    bool liveSessionReady() const;
    void attemptReconnectAfterAudio(const QString& reason);
    void rerouteLiveModelAfterQuota(const GeminiLiveSessionReadinessGate::Configuration& exhausted);
    void handleClosed(const std::optional<GeminiLiveError>& error);
    void reconnectTail(const QString& reason);
    void handleSetupComplete();

private:
    friend class AssistantSpeech;
    friend class TypedCommands;
    friend class VoiceSession;

    VoiceSession& m_session;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    std::shared_ptr<GeminiLiveClient> m_client;
    QString m_sessionVoiceName = QStringLiteral("Charon");
    GeminiLiveSessionReadinessGate m_sessionReadiness;
    VoiceTaskSlot m_sessionStartupTask;
    qint64 m_reconnectAttempts = 0;
    VoiceTaskSlot m_reconnectTask;
};

}  // namespace qm
