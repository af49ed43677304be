#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;

// A turn met by silence: the stall watchdog, the one replay of the user's words after a
// reconnect, the audio start retries, and settling a request that cannot finish. Main thread
// only; owned by the session.
class TurnRecovery : public QObject {
public:
    explicit TurnRecovery(VoiceSession& session);

    // Watchdog and recovery.
    void markTurnIngress();
    void armTurnStallWatchdog();
    void turnStallFired(qint64 generation, quint64 epoch);
    void disarmTurnStallWatchdog(bool clearReplay);
    void retainCurrentFinalTurnForReconnect(const QString& reason);
    void replayStalledTurnAfterSetupIfNeeded();
    void finishStalledAssistantRequest(const QString& title, const QString& message);
    void attemptAudioStartRecovery(const QString& error, qint64 attempt);

private:
    friend class LiveConnection;
    friend class TypedCommands;
    friend class VoiceSession;
    friend class VoiceTurns;

    VoiceSession& m_session;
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
