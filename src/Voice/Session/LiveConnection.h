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
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class TurnRecovery;
class TypedCommands;
class VoiceToolCalls;
class VoiceTurn;

// The session's connection to the Live model: the client, model selection and readiness per
// session generation, the reconnect after a close or stall, and the model switch after a quota
// close. Main thread only; owned by the session.
class LiveConnection : public QObject {
    Q_OBJECT
public:
    // What the connection needs from the session that owns it.
    class Host : public VoiceSessionFacts {
    public:
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual QString redacted(const QString& text) const = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual VoiceTurn& turn() = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts a close, a setup or a failed start hands work to; made after the
    // connection, so attached once they exist.
    struct Parts {
        TurnRecovery* recovery = nullptr;
        AssistantCaption* caption = nullptr;
        AssistantSpeech* speech = nullptr;
        TypedCommands* typed = nullptr;
        VoiceToolCalls* tools = nullptr;
    };

    LiveConnection(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services);
    void attach(Parts parts) { m_parts = parts; }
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

    GeminiLiveClient& client() const { return *m_client; }
    std::weak_ptr<GeminiLiveClient> clientHandle() const { return m_client; }
    const GeminiLiveSessionReadinessGate& sessionReadiness() const { return m_sessionReadiness; }
    qint64 reconnectAttempts() const { return m_reconnectAttempts; }
    // Drops the session being started and what it was to be.
    void abandonStartup() {
        m_sessionStartupTask.cancel();
        m_sessionReadiness = {};
    }
    void cancelReconnect() { m_reconnectTask.cancel(); }

Q_SIGNALS:
    // The session must end; `caller` and `line` name where, for the log.
    void deactivationNeeded(const char* caller, int line);
    // A failure the user is told of.
    void errorToShow(const QString& title, const QString& message);
    // The new connection is set up: nothing of the assistant's turn on the old one stays open.
    void connectionSetUp();
    // A spoken session's connection is set up, after `connectionSetUp`: its microphone starts.
    void spokenConnectionSetUp();

private:
    Host& m_host;
    Parts m_parts;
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
