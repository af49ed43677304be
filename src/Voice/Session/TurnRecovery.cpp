#include "Voice/Session/TurnRecovery.h"

#include <mutex>

#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"

QM_LOGGING_CATEGORY(lcTurnRecovery, "voice")

namespace qm {

namespace {

// Held only for single reads and writes of the watchdog tokens; shared by every session.
std::mutex& recoveryWatchdogTokenLock() {
    static std::mutex lock;
    return lock;
}

constexpr char kRecoveryNoResponseTitle[] = "Quillmere didn\xE2\x80\x99t respond";
constexpr char kRecoveryNoResponseMessage[] =
    "Quillmere did not receive an assistant response. Some actions may already have happened; check their results "
    "before sending a new request.";

}  // namespace

TurnRecovery::TurnRecovery(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services)
    : m_host(host), m_clock(clock), m_state(state), m_services(services) {}

void TurnRecovery::markTurnIngress() {
    const QUuid token = QUuid::createUuid();
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = true;
        m_ingressCheckToken = token;
    }
    VoiceSessionTasks::runAfter(m_clock, std::chrono::seconds(8), m_host.lifetime(), [self = QPointer(this), token] {
        if (!self) return;
        std::lock_guard lock(recoveryWatchdogTokenLock());
        if (self->m_turnIngressUncleared && self->m_ingressCheckToken == token)
            qCCritical(lcTurnRecovery,
                       "main-thread stall: a user turn was not processed within 8s of ingress — the "
                       "main actor is blocked");
    });
}

void TurnRecovery::armTurnStallWatchdog() {
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = false;
    }
    const qint64 generation = m_host.sessionGeneration();
    const quint64 epoch = m_host.turn().epoch();
    qCInfo(lcTurnRecovery, "turn watchdog armed epoch=%llu", static_cast<unsigned long long>(epoch));
    const QUuid token = QUuid::createUuid();
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_backgroundWatchdogToken = token;
    }
    const std::stop_token stop = m_turnStallWatchdog.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(12.5), m_host.lifetime(), [self = QPointer(this), token, epoch] {
            if (!self) return;
            std::lock_guard lock(recoveryWatchdogTokenLock());
            if (self->m_backgroundWatchdogToken == token)
                qCCritical(lcTurnRecovery,
                           "turn watchdog (background): no response evidence 12.5s after a final user turn "
                           "(epoch=%llu) — session stalled or main thread blocked",
                           static_cast<unsigned long long>(epoch));
        });
    VoiceSessionTasks::runAfter(m_clock, std::chrono::seconds(12), stop, [self = QPointer(this), generation, epoch] {
        if (self) self->turnStallFired(generation, epoch);
    });
}

void TurnRecovery::turnStallFired(qint64 generation, quint64 epoch) {
    if (!m_host.isActive() || m_host.sessionGeneration() != generation || m_host.turn().epoch() != epoch) return;
    qCWarning(lcTurnRecovery,
              "turn stalled: no server response for 12s (epoch=%llu) — reconnecting with session resumption",
              static_cast<unsigned long long>(epoch));
    const qint64 replays = m_pendingStalledTurnReplay && m_pendingStalledTurnReplay->sessionGeneration == generation &&
                                   m_pendingStalledTurnReplay->authorityEpoch == epoch
                               ? m_pendingStalledTurnReplay->replayCount
                               : 0;
    const bool toolsBusy =
        (m_host.turn().toolExecutionTail() && m_host.turn().toolExecutionTail()->authorityEpoch == epoch) ||
        m_host.toolsInFlight();
    const QString text = m_host.turn().latestUserIntentIsFinal() ? m_host.turn().finalUserAuthorityText() : QString();
    m_turnStallWatchdog.release();
    if (!toolsBusy && !text.trimmed().isEmpty() && replays == 0) {
        m_pendingStalledTurnReplay =
            PendingStalledTurnReplay{m_host.turn().finalUserAuthorityText(), generation, epoch, 0};
        qCInfo(lcTurnRecovery, "turn watchdog queued one-shot replay (epoch=%llu)",
               static_cast<unsigned long long>(epoch));
        disarmTurnStallWatchdog(false);
        Q_EMIT reconnectNeeded(QStringLiteral("turn stalled"));
        return;
    }
    m_pendingStalledTurnReplay.reset();
    disarmTurnStallWatchdog(true);
    finishStalledAssistantRequest(QString::fromUtf8(kRecoveryNoResponseTitle),
                                  QString::fromLatin1(kRecoveryNoResponseMessage));
    Q_EMIT reconnectNeeded(QStringLiteral("turn stalled after replay"));
}

void TurnRecovery::disarmTurnStallWatchdog(bool clearReplay) {
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = false;
    }
    if (m_turnStallWatchdog) {
        qCInfo(lcTurnRecovery, "turn watchdog disarmed (response evidence arrived)");
        m_turnStallWatchdog.cancel();
    }
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_backgroundWatchdogToken.reset();
    }
    if (clearReplay) m_pendingStalledTurnReplay.reset();
}

void TurnRecovery::retainCurrentFinalTurnForReconnect(const QString& reason) {
    if (m_host.isActive() && m_host.turn().latestUserIntentIsFinal() &&
        !m_host.turn().finalUserAuthorityText().trimmed().isEmpty()) {
        if (m_host.turn().toolExecutionTail() &&
            m_host.turn().toolExecutionTail()->authorityEpoch == m_host.turn().epoch()) {
            disarmTurnStallWatchdog(true);
            Q_EMIT reconnectNeeded(reason);
            return;
        }
        if (!m_host.toolsInFlight()) {
            if (m_pendingStalledTurnReplay &&
                m_pendingStalledTurnReplay->sessionGeneration == m_host.sessionGeneration() &&
                m_pendingStalledTurnReplay->authorityEpoch == m_host.turn().epoch()) {
                qCInfo(lcTurnRecovery, "retained turn already queued (epoch=%llu)",
                       static_cast<unsigned long long>(m_host.turn().epoch()));
            } else {
                m_pendingStalledTurnReplay = PendingStalledTurnReplay{
                    m_host.turn().finalUserAuthorityText(), m_host.sessionGeneration(), m_host.turn().epoch(), 0};
                qCInfo(lcTurnRecovery, "retained exact final turn for reconnect (epoch=%llu)",
                       static_cast<unsigned long long>(m_host.turn().epoch()));
            }
            disarmTurnStallWatchdog(false);
            Q_EMIT reconnectNeeded(reason);
            return;
        }
    }
    disarmTurnStallWatchdog(true);
    Q_EMIT reconnectNeeded(reason);
}

void TurnRecovery::replayStalledTurnAfterSetupIfNeeded() {
    if (!m_pendingStalledTurnReplay) return;
    PendingStalledTurnReplay& replay = *m_pendingStalledTurnReplay;
    const bool current = m_host.isActive() && replay.sessionGeneration == m_host.sessionGeneration() &&
                         replay.authorityEpoch == m_host.turn().epoch();
    const bool toolsBusy = (m_host.turn().toolExecutionTail() &&
                            m_host.turn().toolExecutionTail()->authorityEpoch == replay.authorityEpoch) ||
                           m_host.toolsInFlight();
    if (current && !replay.text.trimmed().isEmpty() && !toolsBusy && replay.replayCount == 0) {
        replay.replayCount = 1;
        qCInfo(lcTurnRecovery, "turn watchdog replay delivered (epoch=%llu)",
               static_cast<unsigned long long>(replay.authorityEpoch));
        if (m_host.client().sendUserText(replay.text)) {
            armTurnStallWatchdog();
            return;
        }
        replay.replayCount = 0;
        Q_EMIT reconnectNeeded(QStringLiteral("The session changed before the retained request was sent"));
        return;
    }
    const bool wasSent = replay.replayCount > 0;
    const quint64 replayEpoch = replay.authorityEpoch;
    m_pendingStalledTurnReplay.reset();
    qCWarning(lcTurnRecovery, "turn watchdog discarded stale/unsafe replay");
    if (m_host.isActive() && wasSent && replayEpoch == m_host.turn().epoch() &&
        !(m_host.turn().toolExecutionTail() && m_host.turn().toolExecutionTail()->authorityEpoch == replayEpoch) &&
        !m_host.toolsInFlight())
        finishStalledAssistantRequest(QString::fromUtf8(kRecoveryNoResponseTitle),
                                      QString::fromLatin1(kRecoveryNoResponseMessage));
}

void TurnRecovery::finishStalledAssistantRequest(const QString& title, const QString& message) {
    Q_EMIT errorToShow(title, message);
    if (m_host.isTextOnlySession()) {
        m_parts.turns->setPendingModelTranscript(m_parts.typed->failTypedTurn(message));
    } else {
        m_state.appendCaption(CaptionLine::Speaker::tandrel, message);
    }
    if (m_host.turn().metricRequestID() && m_services.requestMetrics)
        m_services.requestMetrics->markFeedback(*m_host.turn().metricRequestID(), m_host.uptimeSeconds());
    m_parts.turns->flushTurnTranscripts();
    m_state.endCaptionTurn();
    m_parts.turns->finishRequestMetric(RequestMetricOutcome::failed);
    m_parts.typed->finishPendingTypedStartup(RequestMetricOutcome::failed);
    if (m_host.turn().activeVoiceActionTraceID() && m_services.traces)
        m_services.traces->finish(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceOutcome::failed);
    m_host.turn().endVoiceActionTrace();
}

void TurnRecovery::forgetReplayForNewerTurn() {
    if (!m_pendingStalledTurnReplay) return;
    qCInfo(lcTurnRecovery, "turn watchdog replay cancelled by a newer user turn");
    m_pendingStalledTurnReplay.reset();
}

void TurnRecovery::keepWatchedTurnForReplay() {
    if (m_turnStallWatchdog && m_host.turn().latestUserIntentIsFinal() &&
        !m_host.turn().finalUserAuthorityText().trimmed().isEmpty() && !m_pendingStalledTurnReplay)
        m_pendingStalledTurnReplay = PendingStalledTurnReplay{m_host.turn().finalUserAuthorityText(),
                                                              m_host.sessionGeneration(), m_host.turn().epoch(), 0};
}

void TurnRecovery::attemptAudioStartRecovery(const QString& error, qint64 attempt) {
    if (!m_host.canStartSessionCapture()) return;
    if (attempt > 2) {
        qCWarning(lcTurnRecovery, "audio recovery exhausted after %d attempts — deactivating", 3);
        Q_EMIT errorToShow(QStringLiteral("Microphone problem"), error);
        Q_EMIT deactivationNeeded("attemptAudioStartRecovery(error:attempt:)", __LINE__);
        return;
    }
    const qint64 generation = m_host.sessionGeneration();
    const std::stop_token stop = m_audioRecoveryTask.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(0.6 * double(attempt + 1)), stop,
        [self = QPointer(this), generation, attempt] {
            if (!self || !self->m_host.canStartSessionCapture() || self->m_host.sessionGeneration() != generation)
                return;
            const auto started = self->m_host.audio().start(false);
            if (!started) {
                self->attemptAudioStartRecovery(describe(started.error()), attempt + 1);
                return;
            }
            self->m_host.setVoicePhase(VoicePhase::listening());
            if (self->m_host.canStartSessionCapture()) Q_EMIT self->liveCaptureRecovered();
            qCInfo(lcTurnRecovery, "audio recovered on attempt %lld", static_cast<long long>(attempt + 1));
        });
}

}  // namespace qm
