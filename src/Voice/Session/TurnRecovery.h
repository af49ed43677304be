#pragma once

#include <optional>
#include <stop_token>

#include <QObject>
#include <QString>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AudioPipeline;
class GeminiLiveClient;
class TypedCommands;
class VoiceTurns;
class VoiceTurn;

// A turn met by silence: the stall watchdog, the one replay of the user's words after a
// reconnect, the audio start retries, and settling a request that cannot finish. Main thread
// only; owned by the session.
class TurnRecovery : public QObject {
    Q_OBJECT
public:
    // What recovery needs from the session that owns it.
    class Host : public VoiceSessionFacts {
    public:
        virtual bool canStartSessionCapture() const = 0;
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual GeminiLiveClient& client() const = 0;
        virtual VoiceTurn& turn() = 0;
        // Stopped when the session goes.
        virtual std::stop_token lifetime() const = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts recovery settles a failed request with; made after recovery, so
    // attached once they exist.
    struct Parts {
        VoiceTurns* turns = nullptr;
        TypedCommands* typed = nullptr;
    };

    TurnRecovery(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services);
    void attach(Parts parts) { m_parts = parts; }

    // Watchdog and recovery.
    void markTurnIngress();
    void armTurnStallWatchdog();
    void turnStallFired(qint64 generation, quint64 epoch);
    void disarmTurnStallWatchdog(bool clearReplay);
    void retainCurrentFinalTurnForReconnect(const QString& reason);
    void replayStalledTurnAfterSetupIfNeeded();
    void finishStalledAssistantRequest(const QString& title, const QString& message);
    void attemptAudioStartRecovery(const QString& error, qint64 attempt);
    void cancelAudioRecovery() { m_audioRecoveryTask.cancel(); }
    const std::optional<PendingStalledTurnReplay>& pendingReplay() const { return m_pendingStalledTurnReplay; }
    void forgetPendingReplay() { m_pendingStalledTurnReplay.reset(); }
    // A newer user turn began: the words of an older one are not sent again.
    void forgetReplayForNewerTurn();
    // Before the connection moves to another model: a final turn still watched is sent again once it is up.
    void keepWatchedTurnForReplay();
    bool watchdogArmed() const { return bool(m_turnStallWatchdog); }

Q_SIGNALS:
    // The session must end; `caller` and `line` name where, for the log.
    void deactivationNeeded(const char* caller, int line);
    // A failure the user is told of.
    void errorToShow(const QString& title, const QString& message);
    // The connection should be made again, for `reason`, once the audio allows.
    void reconnectNeeded(const QString& reason);
    // The microphone started again on a retry and the session may capture: captions start again.
    void liveCaptureRecovered();

private:
    Host& m_host;
    Parts m_parts;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    VoiceTaskSlot m_turnStallWatchdog;
    std::optional<PendingStalledTurnReplay> m_pendingStalledTurnReplay;
    std::optional<QUuid> m_backgroundWatchdogToken;
    std::optional<QUuid> m_ingressCheckToken;
    bool m_turnIngressUncleared = false;
    VoiceTaskSlot m_audioRecoveryTask;
};

}  // namespace qm
