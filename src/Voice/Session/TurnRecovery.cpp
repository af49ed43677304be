#include "Voice/Session/TurnRecovery.h"

#include <mutex>

#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/LiveCaptions.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceToolCalls.h"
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

TurnRecovery::TurnRecovery(VoiceSession& session)
    : m_session(session), m_clock(session.m_clock), m_state(session.m_state), m_services(session.m_services) {}

void TurnRecovery::markTurnIngress() {
    const QUuid token = QUuid::createUuid();
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = true;
        m_ingressCheckToken = token;
    }
    VoiceSessionTasks::runAfter(
        m_clock, std::chrono::seconds(8), m_session.m_lifetime.get_token(), [self = QPointer(this), token] {
            if (!self) return;
            std::lock_guard lock(recoveryWatchdogTokenLock());
            if (self->m_turnIngressUncleared && self->m_ingressCheckToken == token)
                qCCritical(lcTurnRecovery) << "main-thread stall: a user turn was not processed within 8s of ingress — "
                                              "the main actor is blocked";
        });
}

void TurnRecovery::armTurnStallWatchdog() {
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = false;
    }
    const qint64 generation = m_session.m_sessionGeneration;
    const quint64 epoch = m_session.m_turn.epoch;
    qCInfo(lcTurnRecovery).noquote() << QStringLiteral("turn watchdog armed epoch=%1").arg(epoch);
    const QUuid token = QUuid::createUuid();
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_backgroundWatchdogToken = token;
    }
    const std::stop_token stop = m_turnStallWatchdog.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(12.5), m_session.m_lifetime.get_token(),
        [self = QPointer(this), token, epoch] {
            if (!self) return;
            std::lock_guard lock(recoveryWatchdogTokenLock());
            if (self->m_backgroundWatchdogToken == token)
                qCCritical(lcTurnRecovery).noquote()
                    << QStringLiteral(
                           "turn watchdog (background): no response evidence 12.5s after a final user turn "
                           "(epoch=%1) — session stalled or main thread blocked")
                           .arg(epoch);
        });
    VoiceSessionTasks::runAfter(m_clock, std::chrono::seconds(12), stop, [self = QPointer(this), generation, epoch] {
        if (self) self->turnStallFired(generation, epoch);
    });
}

void TurnRecovery::turnStallFired(qint64 generation, quint64 epoch) {
    if (!m_session.m_isActive || m_session.m_sessionGeneration != generation || m_session.m_turn.epoch != epoch) return;
    qCWarning(lcTurnRecovery).noquote()
        << QStringLiteral("turn stalled: no server response for 12s (epoch=%1) — reconnecting with session resumption")
               .arg(epoch);
    const qint64 replays = m_pendingStalledTurnReplay && m_pendingStalledTurnReplay->sessionGeneration == generation &&
                                   m_pendingStalledTurnReplay->authorityEpoch == epoch
                               ? m_pendingStalledTurnReplay->replayCount
                               : 0;
    const bool toolsBusy =
        (m_session.m_turn.toolExecutionTail && m_session.m_turn.toolExecutionTail->authorityEpoch == epoch) ||
        m_session.m_tools->hasDispatchTasks();
    const QString text = m_session.m_turn.latestUserIntentIsFinal ? m_session.m_turn.finalUserAuthorityText : QString();
    m_turnStallWatchdog.release();
    if (!toolsBusy && !text.trimmed().isEmpty() && replays == 0) {
        m_pendingStalledTurnReplay =
            PendingStalledTurnReplay{m_session.m_turn.finalUserAuthorityText, generation, epoch, 0};
        qCInfo(lcTurnRecovery).noquote()
            << QStringLiteral("turn watchdog queued one-shot replay (epoch=%1)").arg(epoch);
        disarmTurnStallWatchdog(false);
        m_session.m_live->attemptReconnectAfterAudio(QStringLiteral("turn stalled"));
        return;
    }
    m_pendingStalledTurnReplay.reset();
    disarmTurnStallWatchdog(true);
    finishStalledAssistantRequest(QString::fromUtf8(kRecoveryNoResponseTitle),
                                  QString::fromLatin1(kRecoveryNoResponseMessage));
    m_session.m_live->attemptReconnectAfterAudio(QStringLiteral("turn stalled after replay"));
}

void TurnRecovery::disarmTurnStallWatchdog(bool clearReplay) {
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = false;
    }
    if (m_turnStallWatchdog) {
        qCInfo(lcTurnRecovery) << "turn watchdog disarmed (response evidence arrived)";
        m_turnStallWatchdog.cancel();
    }
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_backgroundWatchdogToken.reset();
    }
    if (clearReplay) m_pendingStalledTurnReplay.reset();
}

void TurnRecovery::retainCurrentFinalTurnForReconnect(const QString& reason) {
    if (m_session.m_isActive && m_session.m_turn.latestUserIntentIsFinal &&
        !m_session.m_turn.finalUserAuthorityText.trimmed().isEmpty()) {
        if (m_session.m_turn.toolExecutionTail &&
            m_session.m_turn.toolExecutionTail->authorityEpoch == m_session.m_turn.epoch) {
            disarmTurnStallWatchdog(true);
            m_session.m_live->attemptReconnectAfterAudio(reason);
            return;
        }
        if (!m_session.m_tools->hasDispatchTasks()) {
            if (m_pendingStalledTurnReplay &&
                m_pendingStalledTurnReplay->sessionGeneration == m_session.m_sessionGeneration &&
                m_pendingStalledTurnReplay->authorityEpoch == m_session.m_turn.epoch) {
                qCInfo(lcTurnRecovery).noquote()
                    << QStringLiteral("retained turn already queued (epoch=%1)").arg(m_session.m_turn.epoch);
            } else {
                m_pendingStalledTurnReplay = PendingStalledTurnReplay{
                    m_session.m_turn.finalUserAuthorityText, m_session.m_sessionGeneration, m_session.m_turn.epoch, 0};
                qCInfo(lcTurnRecovery).noquote()
                    << QStringLiteral("retained exact final turn for reconnect (epoch=%1)").arg(m_session.m_turn.epoch);
            }
            disarmTurnStallWatchdog(false);
            m_session.m_live->attemptReconnectAfterAudio(reason);
            return;
        }
    }
    disarmTurnStallWatchdog(true);
    m_session.m_live->attemptReconnectAfterAudio(reason);
}

void TurnRecovery::replayStalledTurnAfterSetupIfNeeded() {
    if (!m_pendingStalledTurnReplay) return;
    PendingStalledTurnReplay& replay = *m_pendingStalledTurnReplay;
    const bool current = m_session.m_isActive && replay.sessionGeneration == m_session.m_sessionGeneration &&
                         replay.authorityEpoch == m_session.m_turn.epoch;
    const bool toolsBusy = (m_session.m_turn.toolExecutionTail &&
                            m_session.m_turn.toolExecutionTail->authorityEpoch == replay.authorityEpoch) ||
                           m_session.m_tools->hasDispatchTasks();
    if (current && !replay.text.trimmed().isEmpty() && !toolsBusy && replay.replayCount == 0) {
        replay.replayCount = 1;
        qCInfo(lcTurnRecovery).noquote()
            << QStringLiteral("turn watchdog replay delivered (epoch=%1)").arg(replay.authorityEpoch);
        if (m_session.m_live->m_client->sendUserText(replay.text)) {
            armTurnStallWatchdog();
            return;
        }
        replay.replayCount = 0;
        m_session.m_live->attemptReconnectAfterAudio(
            QStringLiteral("The session changed before the retained request was sent"));
        return;
    }
    const bool wasSent = replay.replayCount > 0;
    const quint64 replayEpoch = replay.authorityEpoch;
    m_pendingStalledTurnReplay.reset();
    qCWarning(lcTurnRecovery) << "turn watchdog discarded stale/unsafe replay";
    if (m_session.m_isActive && wasSent && replayEpoch == m_session.m_turn.epoch &&
        !(m_session.m_turn.toolExecutionTail && m_session.m_turn.toolExecutionTail->authorityEpoch == replayEpoch) &&
        !m_session.m_tools->hasDispatchTasks())
        finishStalledAssistantRequest(QString::fromUtf8(kRecoveryNoResponseTitle),
                                      QString::fromLatin1(kRecoveryNoResponseMessage));
}

void TurnRecovery::finishStalledAssistantRequest(const QString& title, const QString& message) {
    m_session.postError(title, message);
    if (m_session.m_isTextOnlySession) {
        TypedAssistantTurnPresenter& presenter = m_session.m_typed->typedTurnPresenter();
        if (m_session.m_typed->m_typedActivationGate.pending &&
            m_session.m_typed->m_typedActivationGate.pending->sessionGeneration == m_session.m_sessionGeneration)
            presenter.beginUserTurn(m_session.m_typed->m_typedActivationGate.pending->text);
        presenter.fail(message);
        m_session.m_turns->m_pendingModelTranscript = presenter.assistantText();
    } else {
        m_state.appendCaption(CaptionLine::Speaker::tandrel, message);
    }
    if (m_session.m_turn.metricRequestID && m_services.requestMetrics)
        m_services.requestMetrics->markFeedback(*m_session.m_turn.metricRequestID, m_session.uptimeSeconds());
    m_session.m_turns->flushTurnTranscripts();
    m_state.endCaptionTurn();
    m_session.m_turns->finishRequestMetric(RequestMetricOutcome::failed);
    m_session.m_typed->finishPendingTypedStartup(RequestMetricOutcome::failed);
    if (m_session.m_turn.activeVoiceActionTraceID && m_services.traces)
        m_services.traces->finish(m_session.m_turn.activeVoiceActionTraceID, VoiceActionTraceOutcome::failed);
    m_session.m_turn.activeVoiceActionTraceID.reset();
    m_session.m_turn.activeVoiceActionTraceEpoch.reset();
}

void TurnRecovery::attemptAudioStartRecovery(const QString& error, qint64 attempt) {
    if (!m_session.canStartSessionCapture()) return;
    if (attempt > 2) {
        qCWarning(lcTurnRecovery).noquote()
            << QStringLiteral("audio recovery exhausted after %1 attempts — deactivating").arg(3);
        m_session.postError(QStringLiteral("Microphone problem"), error);
        m_session.deactivate("attemptAudioStartRecovery(error:attempt:)", __LINE__);
        return;
    }
    const qint64 generation = m_session.m_sessionGeneration;
    const std::stop_token stop = m_audioRecoveryTask.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(0.6 * double(attempt + 1)), stop,
        [self = QPointer(this), generation, attempt] {
            if (!self || !self->m_session.canStartSessionCapture() || self->m_session.m_sessionGeneration != generation)
                return;
            const auto started = self->m_session.m_audio->start(false);
            if (!started) {
                self->attemptAudioStartRecovery(describe(started.error()), attempt + 1);
                return;
            }
            self->m_session.setVoicePhase(VoicePhase::listening());
            if (self->m_session.canStartSessionCapture()) self->m_session.m_captions->startLiveCaptions();
            qCInfo(lcTurnRecovery).noquote() << QStringLiteral("audio recovered on attempt %1").arg(attempt + 1);
        });
}

}  // namespace qm
