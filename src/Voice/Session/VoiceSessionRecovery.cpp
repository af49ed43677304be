// The turn stall watchdog, reconnects, audio start recovery, the Live model switch
// after a quota close, and the one way an unfinishable request is settled.
#include <mutex>

#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"

QM_LOGGING_CATEGORY(lcVoiceRecovery, "voice")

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

void VoiceSession::markTurnIngress() {
    const QUuid token = QUuid::createUuid();
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = true;
        m_ingressCheckToken = token;
    }
    VoiceSessionTasks::runAfter(
        m_clock, std::chrono::seconds(8), m_lifetime.get_token(), [self = QPointer(this), token] {
            if (!self) return;
            std::lock_guard lock(recoveryWatchdogTokenLock());
            if (self->m_turnIngressUncleared && self->m_ingressCheckToken == token)
                qCCritical(lcVoiceRecovery)
                    << "main-thread stall: a user turn was not processed within 8s of ingress — "
                       "the main actor is blocked";
        });
}

void VoiceSession::armTurnStallWatchdog() {
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = false;
    }
    const qint64 generation = m_sessionGeneration;
    const quint64 epoch = m_turn.epoch;
    qCInfo(lcVoiceRecovery).noquote() << QStringLiteral("turn watchdog armed epoch=%1").arg(epoch);
    const QUuid token = QUuid::createUuid();
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_backgroundWatchdogToken = token;
    }
    const std::stop_token stop = m_turnStallWatchdog.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(12.5), m_lifetime.get_token(), [self = QPointer(this), token, epoch] {
            if (!self) return;
            std::lock_guard lock(recoveryWatchdogTokenLock());
            if (self->m_backgroundWatchdogToken == token)
                qCCritical(lcVoiceRecovery).noquote()
                    << QStringLiteral(
                           "turn watchdog (background): no response evidence 12.5s after a final user turn "
                           "(epoch=%1) — session stalled or main thread blocked")
                           .arg(epoch);
        });
    VoiceSessionTasks::runAfter(m_clock, std::chrono::seconds(12), stop, [self = QPointer(this), generation, epoch] {
        if (self) self->turnStallFired(generation, epoch);
    });
}

void VoiceSession::turnStallFired(qint64 generation, quint64 epoch) {
    if (!m_isActive || m_sessionGeneration != generation || m_turn.epoch != epoch) return;
    qCWarning(lcVoiceRecovery).noquote()
        << QStringLiteral("turn stalled: no server response for 12s (epoch=%1) — reconnecting with session resumption")
               .arg(epoch);
    const qint64 replays = m_pendingStalledTurnReplay && m_pendingStalledTurnReplay->sessionGeneration == generation &&
                                   m_pendingStalledTurnReplay->authorityEpoch == epoch
                               ? m_pendingStalledTurnReplay->replayCount
                               : 0;
    const bool toolsBusy = (m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == epoch) ||
                           !m_toolDispatchTasks.isEmpty();
    const QString text = m_turn.latestUserIntentIsFinal ? m_turn.finalUserAuthorityText : QString();
    m_turnStallWatchdog.release();
    if (!toolsBusy && !text.trimmed().isEmpty() && replays == 0) {
        m_pendingStalledTurnReplay = PendingStalledTurnReplay{m_turn.finalUserAuthorityText, generation, epoch, 0};
        qCInfo(lcVoiceRecovery).noquote()
            << QStringLiteral("turn watchdog queued one-shot replay (epoch=%1)").arg(epoch);
        disarmTurnStallWatchdog(false);
        attemptReconnectAfterAudio(QStringLiteral("turn stalled"));
        return;
    }
    m_pendingStalledTurnReplay.reset();
    disarmTurnStallWatchdog(true);
    finishStalledAssistantRequest(QString::fromUtf8(kRecoveryNoResponseTitle),
                                  QString::fromLatin1(kRecoveryNoResponseMessage));
    attemptReconnectAfterAudio(QStringLiteral("turn stalled after replay"));
}

void VoiceSession::disarmTurnStallWatchdog(bool clearReplay) {
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_turnIngressUncleared = false;
    }
    if (m_turnStallWatchdog) {
        qCInfo(lcVoiceRecovery) << "turn watchdog disarmed (response evidence arrived)";
        m_turnStallWatchdog.cancel();
    }
    {
        std::lock_guard lock(recoveryWatchdogTokenLock());
        m_backgroundWatchdogToken.reset();
    }
    if (clearReplay) m_pendingStalledTurnReplay.reset();
}

void VoiceSession::retainCurrentFinalTurnForReconnect(const QString& reason) {
    if (m_isActive && m_turn.latestUserIntentIsFinal && !m_turn.finalUserAuthorityText.trimmed().isEmpty()) {
        if (m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == m_turn.epoch) {
            disarmTurnStallWatchdog(true);
            attemptReconnectAfterAudio(reason);
            return;
        }
        if (m_toolDispatchTasks.isEmpty()) {
            if (m_pendingStalledTurnReplay && m_pendingStalledTurnReplay->sessionGeneration == m_sessionGeneration &&
                m_pendingStalledTurnReplay->authorityEpoch == m_turn.epoch) {
                qCInfo(lcVoiceRecovery).noquote()
                    << QStringLiteral("retained turn already queued (epoch=%1)").arg(m_turn.epoch);
            } else {
                m_pendingStalledTurnReplay =
                    PendingStalledTurnReplay{m_turn.finalUserAuthorityText, m_sessionGeneration, m_turn.epoch, 0};
                qCInfo(lcVoiceRecovery).noquote()
                    << QStringLiteral("retained exact final turn for reconnect (epoch=%1)").arg(m_turn.epoch);
            }
            disarmTurnStallWatchdog(false);
            attemptReconnectAfterAudio(reason);
            return;
        }
    }
    disarmTurnStallWatchdog(true);
    attemptReconnectAfterAudio(reason);
}

void VoiceSession::replayStalledTurnAfterSetupIfNeeded() {
    if (!m_pendingStalledTurnReplay) return;
    PendingStalledTurnReplay& replay = *m_pendingStalledTurnReplay;
    const bool current =
        m_isActive && replay.sessionGeneration == m_sessionGeneration && replay.authorityEpoch == m_turn.epoch;
    const bool toolsBusy =
        (m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == replay.authorityEpoch) ||
        !m_toolDispatchTasks.isEmpty();
    if (current && !replay.text.trimmed().isEmpty() && !toolsBusy && replay.replayCount == 0) {
        replay.replayCount = 1;
        qCInfo(lcVoiceRecovery).noquote()
            << QStringLiteral("turn watchdog replay delivered (epoch=%1)").arg(replay.authorityEpoch);
        if (m_client->sendUserText(replay.text)) {
            armTurnStallWatchdog();
            return;
        }
        replay.replayCount = 0;
        attemptReconnectAfterAudio(QStringLiteral("The session changed before the retained request was sent"));
        return;
    }
    const bool wasSent = replay.replayCount > 0;
    const quint64 replayEpoch = replay.authorityEpoch;
    m_pendingStalledTurnReplay.reset();
    qCWarning(lcVoiceRecovery) << "turn watchdog discarded stale/unsafe replay";
    if (m_isActive && wasSent && replayEpoch == m_turn.epoch &&
        !(m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == replayEpoch) &&
        m_toolDispatchTasks.isEmpty())
        finishStalledAssistantRequest(QString::fromUtf8(kRecoveryNoResponseTitle),
                                      QString::fromLatin1(kRecoveryNoResponseMessage));
}

void VoiceSession::finishStalledAssistantRequest(const QString& title, const QString& message) {
    postError(title, message);
    if (m_isTextOnlySession) {
        TypedAssistantTurnPresenter& presenter = typedTurnPresenter();
        if (m_typedActivationGate.pending && m_typedActivationGate.pending->sessionGeneration == m_sessionGeneration)
            presenter.beginUserTurn(m_typedActivationGate.pending->text);
        presenter.fail(message);
        m_pendingModelTranscript = presenter.assistantText();
    } else {
        m_state.appendCaption(CaptionLine::Speaker::tandrel, message);
    }
    if (m_turn.metricRequestID && m_services.requestMetrics)
        m_services.requestMetrics->markFeedback(*m_turn.metricRequestID, uptimeSeconds());
    flushTurnTranscripts();
    m_state.endCaptionTurn();
    finishRequestMetric(RequestMetricOutcome::failed);
    finishPendingTypedStartup(RequestMetricOutcome::failed);
    if (m_turn.activeVoiceActionTraceID && m_services.traces)
        m_services.traces->finish(m_turn.activeVoiceActionTraceID, VoiceActionTraceOutcome::failed);
    m_turn.activeVoiceActionTraceID.reset();
    m_turn.activeVoiceActionTraceEpoch.reset();
}

void VoiceSession::finishPendingTypedStartup(RequestMetricOutcome outcome) {
    if (!m_pendingTypedStartupTraceID) return;
    const QUuid id = *m_pendingTypedStartupTraceID;
    m_pendingTypedStartupTraceID.reset();
    if (m_services.requestMetrics)
        m_services.requestMetrics->finish(id.toString(QUuid::WithoutBraces).toUpper(), outcome, uptimeSeconds());
    if (m_services.traces)
        m_services.traces->finish(id, outcome == RequestMetricOutcome::cancelled ? VoiceActionTraceOutcome::cancelled
                                                                                 : VoiceActionTraceOutcome::failed);
}

void VoiceSession::attemptReconnectAfterAudio(const QString& reason) {
    if (!m_isActive) return;
    if (m_reconnectAttempts > 2) {
        if (m_typedActivationGate.pending)
            finishStalledAssistantRequest(QStringLiteral("Assistant couldn't connect"),
                                          QStringLiteral("The assistant could not finish connecting. No command was "
                                                         "run. Please retry when the connection is available."));
        const QString hotkey = m_services.settings ? m_services.settings->hotkeyDisplay() : QString();
        const QString shown = redacted(reason);
        deactivate("attemptReconnectAfterAudio(reason:)", __LINE__);
        setVoicePhase(VoicePhase::error(QStringLiteral("Connection lost")));
        postError(QStringLiteral("Voice connection lost"),
                  shown + QStringLiteral(". Press ") + hotkey + QStringLiteral(" to reconnect."));
        return;
    }
    const qint64 attempt = ++m_reconnectAttempts;
    qCInfo(lcVoiceRecovery).noquote() << QStringLiteral("reconnect attempt=%1").arg(attempt);
    setVoicePhase(VoicePhase::connecting());
    const qint64 generation = m_sessionGeneration;
    const std::stop_token stop = m_reconnectTask.start();
    VoiceSessionTasks::runAfter(m_clock, VoiceSessionTasks::seconds(0.8 * double(attempt)), stop,
                                [self = QPointer(this), generation] {
                                    if (!self || !self->m_isActive || self->m_sessionGeneration != generation) return;
                                    self->connectLive();
                                });
}

bool VoiceSession::canStartSessionCapture() const {
    return m_isActive && !m_isTextOnlySession && pendingBelongsToCurrentGeneration() &&
           m_client->isCurrentConnectionGeneration(m_client->currentConnectionGeneration());
}

bool VoiceSession::liveSessionReady() const {
    return pendingBelongsToCurrentGeneration() &&
           m_client->isCurrentConnectionGeneration(m_client->currentConnectionGeneration());
}

void VoiceSession::attemptAudioStartRecovery(const QString& error, qint64 attempt) {
    if (!canStartSessionCapture()) return;
    if (attempt > 2) {
        qCWarning(lcVoiceRecovery).noquote()
            << QStringLiteral("audio recovery exhausted after %1 attempts — deactivating").arg(3);
        postError(QStringLiteral("Microphone problem"), error);
        deactivate("attemptAudioStartRecovery(error:attempt:)", __LINE__);
        return;
    }
    const qint64 generation = m_sessionGeneration;
    const std::stop_token stop = m_audioRecoveryTask.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(0.6 * double(attempt + 1)), stop,
        [self = QPointer(this), generation, attempt] {
            if (!self || !self->canStartSessionCapture() || self->m_sessionGeneration != generation) return;
            const auto started = self->m_audio->start(false);
            if (!started) {
                self->attemptAudioStartRecovery(describe(started.error()), attempt + 1);
                return;
            }
            self->setVoicePhase(VoicePhase::listening());
            if (self->canStartSessionCapture()) self->startLiveCaptions();
            qCInfo(lcVoiceRecovery).noquote() << QStringLiteral("audio recovered on attempt %1").arg(attempt + 1);
        });
}

void VoiceSession::rerouteLiveModelAfterQuota(const GeminiLiveSessionReadinessGate::Configuration& exhausted) {
    if (m_turnStallWatchdog && m_turn.latestUserIntentIsFinal && !m_turn.finalUserAuthorityText.trimmed().isEmpty() &&
        !m_pendingStalledTurnReplay)
        m_pendingStalledTurnReplay =
            PendingStalledTurnReplay{m_turn.finalUserAuthorityText, m_sessionGeneration, m_turn.epoch, 0};
    disarmTurnStallWatchdog(false);
    m_client->disconnect();
    setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(QStringLiteral("Switching voice model…"));
    qCInfo(lcVoiceRecovery).noquote() << QStringLiteral("live quota reroute from=%1").arg(exhausted.model);
    const std::stop_token stop = m_sessionStartupTask.start();
    runReroute(QPointer(this), m_sessionGeneration, exhausted, stop);
}

QCoro::Task<> VoiceSession::runReroute(QPointer<VoiceSession> self, qint64 generation,
                                       GeminiLiveSessionReadinessGate::Configuration exhausted, std::stop_token stop) {
    self->m_services.readinessCache->markQuota(exhausted.apiKey, exhausted.model);
    std::expected<QString, GeminiValidationError> selected;
    if (self->m_services.selectModel) {
        selected = co_await self->m_services.selectModel(exhausted.apiKey, exhausted.voice, stop);
    } else {
        selected = co_await GeminiModels::validateKeyAndPickLiveModel(exhausted.apiKey, exhausted.voice, self->m_clock,
                                                                      *self->m_services.readinessCache,
                                                                      self->m_services.endpoint, {}, stop);
    }
    if (!self || stop.stop_requested() || !self->m_isActive || self->m_sessionGeneration != generation) co_return;
    if (selected) {
        self->m_sessionReadiness.pending =
            GeminiLiveSessionReadinessGate::Pending{generation, exhausted.apiKey, exhausted.voice};
        self->m_sessionReadiness.selected.reset();
        if (!self->m_sessionReadiness.acceptReady(*selected, generation)) co_return;
        self->storeLiveModel(*selected);
        self->m_sessionStartupTask.release();
        self->m_client->clearSessionResumption();
        qCInfo(lcVoiceRecovery).noquote() << QStringLiteral("live quota reroute to=%1").arg(*selected);
        if (self->m_services.providerLimits) self->m_services.providerLimits->reportVoiceLimit(exhausted.model, false);
        self->connectLive();
        co_return;
    }
    const GeminiValidationError error = selected.error();
    if (error.kind == GeminiValidationError::Kind::cancelled) co_return;
    self->m_sessionStartupTask.release();
    self->m_pendingStalledTurnReplay.reset();
    if (error.kind == GeminiValidationError::Kind::quota) {
        if (self->m_services.providerLimits) self->m_services.providerLimits->reportVoiceLimit(exhausted.model, true);
        self->finishStalledAssistantRequest(
            QStringLiteral("Gemini Live quota exhausted"),
            QStringLiteral("Every available Gemini Live model on this key has reached its limit. Check Google billing "
                           "and limits, then retry. Some actions may already have happened; check their results "
                           "before sending again."));
        self->deactivate("rerouteLiveModelAfterQuota(_:)", __LINE__);
        self->setVoicePhase(VoicePhase::error(QStringLiteral("Google quota reached")));
        co_return;
    }
    // Another failure is shown as what it is, not as a quota on every model.
    self->finishStalledAssistantRequest(
        QStringLiteral("Voice model switch failed"),
        self->redacted(describe(error)) +
            QStringLiteral(" Some actions may already have happened; check their results before sending again."));
    self->deactivate("rerouteLiveModelAfterQuota(_:)", __LINE__);
    self->setVoicePhase(VoicePhase::error(QStringLiteral("Voice model switch failed")));
}

}  // namespace qm
