#include "Voice/Session/LiveConnection.h"

#include <mutex>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QRegularExpression>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/UserDefaults.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcLiveConnection, "voice")

namespace qm {

LiveConnection::LiveConnection(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services)
    : m_host(host), m_clock(clock), m_state(state), m_services(services) {
    m_client = GeminiLiveClient::create(m_clock, m_services.endpoint, m_services.socketFactory);
}

bool LiveConnection::pendingBelongsToCurrentGeneration() const {
    return m_sessionReadiness.pending && m_sessionReadiness.pending->generation == m_host.sessionGeneration() &&
           m_sessionReadiness.selected;
}

void LiveConnection::handleClosed(const std::optional<GeminiLiveError>& error) {
    const QString description = error ? m_host.redacted(error->description) : QString();
    if (GeminiModels::isModelUnavailable(error) && pendingBelongsToCurrentGeneration()) {
        const auto selected = *m_sessionReadiness.selected;
        m_services.readinessCache->invalidate(selected.apiKey, selected.model);
        storeLiveModel(QString());
        m_parts.recovery->disarmTurnStallWatchdog(true);
        m_parts.recovery->forgetPendingReplay();
        m_parts.recovery->finishStalledAssistantRequest(
            QStringLiteral("Live model unavailable"),
            QStringLiteral("Google no longer accepts this session's Live model. Check any earlier action results, "
                           "then start a new session to select an available model."));
        Q_EMIT deactivationNeeded("handle(event:)", __LINE__);
        m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Live model unavailable")));
        return;
    }
    if (error && error->isClientError(429)) {
        if (!m_parts.tools->actionInFlight() && pendingBelongsToCurrentGeneration()) {
            rerouteLiveModelAfterQuota(*m_sessionReadiness.selected);
            return;
        }
        if (pendingBelongsToCurrentGeneration() && m_services.providerLimits)
            m_services.providerLimits->reportVoiceLimit(m_sessionReadiness.selected->model, false);
        m_parts.recovery->disarmTurnStallWatchdog(true);
        m_parts.recovery->forgetPendingReplay();
        m_parts.recovery->finishStalledAssistantRequest(
            QStringLiteral("Gemini Live quota exhausted"),
            QStringLiteral("Gemini Live quota is exhausted. Check Google billing and limits, then retry. Some actions "
                           "may already have happened; check their results before sending again."));
        Q_EMIT deactivationNeeded("handle(event:)", __LINE__);
        m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Google quota reached")));
        return;
    }
    if (m_parts.tools->actionInFlight()) {
        m_parts.recovery->disarmTurnStallWatchdog(true);
        m_parts.recovery->forgetPendingReplay();
        m_parts.recovery->finishStalledAssistantRequest(
            QStringLiteral("Connection lost before completion"),
            QStringLiteral("The connection ended before Quillmere could verify the complete request. Some actions may "
                           "have happened. Check the app's current state before retrying."));
        if (m_host.isTextOnlySession()) {
            Q_EMIT deactivationNeeded("handle(event:)", __LINE__);
            m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Connection lost before completion")));
            return;
        }
        qCInfo(lcLiveConnection, "connection closed during an action; settled request and reconnecting");
        // A delivery into an application cannot be verified across connections.
        if (m_parts.tools) m_parts.tools->directPaths().appDelivery.retire();
        m_host.turn().clearReplySuppression(LocalReplySuppression::directAppDelivery);
        m_host.turn().clearLocalReceiptAssistantSuppressionTail();
        reconnectTail(error ? description : QStringLiteral("The session ended during an action"));
        return;
    }
    if (m_parts.recovery->watchdogArmed()) {
        m_parts.recovery->retainCurrentFinalTurnForReconnect(
            error ? description : QStringLiteral("The session ended while delivering the request"));
        return;
    }
    reconnectTail(error ? description : QStringLiteral("The session ended unexpectedly"));
}

void LiveConnection::reconnectTail(const QString& reason) {
    m_parts.caption->interruptAssistantCaption();
    m_host.audio().stop(true);
    m_parts.speech->scheduleInteractionDuckingRestore();
    attemptReconnectAfterAudio(reason);
}

void LiveConnection::handleSetupComplete() {
    if (!pendingBelongsToCurrentGeneration()) return;
    if (m_services.providerLimits) m_services.providerLimits->clearVoice();
    m_state.setActivityHint(QString());
    m_reconnectAttempts = 0;
    Q_EMIT connectionSetUp();
    if (m_host.isTextOnlySession()) {
        m_host.setVoicePhase(m_parts.recovery->pendingReplay() ? VoicePhase::thinking() : VoicePhase::listening());
        if (!m_parts.typed->sendPendingActivationCommand()) m_parts.recovery->replayStalledTurnAfterSetupIfNeeded();
        return;
    }
    Q_EMIT spokenConnectionSetUp();
}

void LiveConnection::attemptReconnectAfterAudio(const QString& reason) {
    if (!m_host.isActive()) return;
    if (m_reconnectAttempts > 2) {
        if (m_parts.typed->hasPendingActivation())
            m_parts.recovery->finishStalledAssistantRequest(
                QStringLiteral("Assistant couldn't connect"),
                QStringLiteral("The assistant could not finish connecting. No command was "
                               "run. Please retry when the connection is available."));
        const QString hotkey = m_services.settings ? m_services.settings->hotkeyDisplay() : QString();
        const QString shown = m_host.redacted(reason);
        Q_EMIT deactivationNeeded("attemptReconnectAfterAudio(reason:)", __LINE__);
        m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Connection lost")));
        Q_EMIT errorToShow(QStringLiteral("Voice connection lost"),
                           shown + QStringLiteral(". Press ") + hotkey + QStringLiteral(" to reconnect."));
        return;
    }
    const qint64 attempt = ++m_reconnectAttempts;
    qCInfo(lcLiveConnection, "reconnect attempt=%lld", static_cast<long long>(attempt));
    m_host.setVoicePhase(VoicePhase::connecting());
    const qint64 generation = m_host.sessionGeneration();
    const std::stop_token stop = m_reconnectTask.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(0.8 * double(attempt)), stop, [self = QPointer(this), generation] {
            if (!self || !self->m_host.isActive() || self->m_host.sessionGeneration() != generation) return;
            self->connectLive();
        });
}

bool LiveConnection::liveSessionReady() const {
    return pendingBelongsToCurrentGeneration() &&
           m_client->isCurrentConnectionGeneration(m_client->currentConnectionGeneration());
}

void LiveConnection::rerouteLiveModelAfterQuota(const GeminiLiveSessionReadinessGate::Configuration& exhausted) {
    m_parts.recovery->keepWatchedTurnForReplay();
    m_parts.recovery->disarmTurnStallWatchdog(false);
    m_client->disconnect();
    m_host.setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(QStringLiteral("Switching voice model…"));
    qCInfo(lcLiveConnection, "live quota reroute from=%s", qUtf8Printable(exhausted.model));
    const std::stop_token stop = m_sessionStartupTask.start();
    runReroute(QPointer(this), m_host.sessionGeneration(), exhausted, stop);
}

QCoro::Task<> LiveConnection::runReroute(QPointer<LiveConnection> self, qint64 generation,
                                         GeminiLiveSessionReadinessGate::Configuration exhausted,
                                         std::stop_token stop) {
    self->m_services.readinessCache->markQuota(exhausted.apiKey, exhausted.model);
    std::expected<QString, GeminiValidationError> selected;
    if (self->m_services.selectModel) {
        selected = co_await self->m_services.selectModel(exhausted.apiKey, exhausted.voice, stop);
    } else {
        selected = co_await GeminiModels::validateKeyAndPickLiveModel(exhausted.apiKey, exhausted.voice, self->m_clock,
                                                                      *self->m_services.readinessCache,
                                                                      self->m_services.endpoint, {}, stop);
    }
    if (!self || stop.stop_requested() || !self->m_host.isActive() || self->m_host.sessionGeneration() != generation)
        co_return;
    if (selected) {
        self->m_sessionReadiness.pending =
            GeminiLiveSessionReadinessGate::Pending{generation, exhausted.apiKey, exhausted.voice};
        self->m_sessionReadiness.selected.reset();
        if (!self->m_sessionReadiness.acceptReady(*selected, generation)) co_return;
        self->storeLiveModel(*selected);
        self->m_sessionStartupTask.release();
        self->m_client->clearSessionResumption();
        qCInfo(lcLiveConnection, "live quota reroute to=%s", qUtf8Printable(*selected));
        if (self->m_services.providerLimits) self->m_services.providerLimits->reportVoiceLimit(exhausted.model, false);
        self->connectLive();
        co_return;
    }
    const GeminiValidationError error = selected.error();
    if (error.kind == GeminiValidationError::Kind::cancelled) co_return;
    self->m_sessionStartupTask.release();
    self->m_parts.recovery->forgetPendingReplay();
    if (error.kind == GeminiValidationError::Kind::quota) {
        if (self->m_services.providerLimits) self->m_services.providerLimits->reportVoiceLimit(exhausted.model, true);
        self->m_parts.recovery->finishStalledAssistantRequest(
            QStringLiteral("Gemini Live quota exhausted"),
            QStringLiteral("Every available Gemini Live model on this key has reached its limit. Check Google billing "
                           "and limits, then retry. Some actions may already have happened; check their results "
                           "before sending again."));
        Q_EMIT self->deactivationNeeded("rerouteLiveModelAfterQuota(_:)", __LINE__);
        self->m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Google quota reached")));
        co_return;
    }
    // Another failure is shown as what it is, not as a quota on every model.
    self->m_parts.recovery->finishStalledAssistantRequest(
        QStringLiteral("Voice model switch failed"),
        self->m_host.redacted(describe(error)) +
            QStringLiteral(" Some actions may already have happened; check their results before sending again."));
    Q_EMIT self->deactivationNeeded("rerouteLiveModelAfterQuota(_:)", __LINE__);
    self->m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Voice model switch failed")));
}

QCoro::Task<> LiveConnection::runStartup(QPointer<LiveConnection> self, qint64 generation, QString key,
                                         std::stop_token stop) {
    if (!self || !self->m_host.isActive() || self->m_host.sessionGeneration() != generation) co_return;
    if (self->m_services.usage) self->m_services.usage->beginVoiceSession();
    Analytics::track(QStringLiteral("voice_session"));
    if (key.trimmed().isEmpty()) {
        self->m_parts.typed->finishPendingTypedStartup(RequestMetricOutcome::failed);
        Q_EMIT self->deactivationNeeded("beginVoiceSession()", __LINE__);
        co_return;
    }
    if (stop.stop_requested()) co_return;
    std::expected<QString, GeminiValidationError> selected;
    if (self->m_services.selectModel) {
        selected = co_await self->m_services.selectModel(key, self->m_sessionVoiceName, stop);
    } else {
        selected = co_await GeminiModels::validateKeyAndPickLiveModel(key, self->m_sessionVoiceName, self->m_clock,
                                                                      *self->m_services.readinessCache,
                                                                      self->m_services.endpoint, {}, stop);
    }
    if (!self || stop.stop_requested() || !self->m_host.isActive() || self->m_host.sessionGeneration() != generation)
        co_return;
    if (selected) {
        if (!self->m_sessionReadiness.acceptReady(*selected, generation)) co_return;
        self->storeLiveModel(*selected);
        self->m_sessionStartupTask.release();
        self->m_host.setVoicePhase(VoicePhase::connecting());
        self->m_state.setActivityHint(QStringLiteral("Connecting assistant…"));
        self->connectLive();
        co_return;
    }
    const GeminiValidationError error = selected.error();
    if (error.kind == GeminiValidationError::Kind::cancelled) co_return;
    if (error.kind == GeminiValidationError::Kind::quota && self->m_services.providerLimits &&
        self->m_services.settings)
        self->m_services.providerLimits->reportVoiceLimit(self->m_services.settings->liveModel(), true);
    const QString description = self->m_host.redacted(describe(error));
    self->m_parts.typed->failPendingActivation(generation, description);
    Q_EMIT self->errorToShow(QStringLiteral("Assistant couldn't start"), description);
    qCWarning(lcLiveConnection, "session start failed: %s", qUtf8Printable(description));
    self->m_parts.typed->finishPendingTypedStartup(RequestMetricOutcome::failed);
    Q_EMIT self->deactivationNeeded("beginVoiceSession()", __LINE__);
}

void LiveConnection::storeLiveModel(const QString& model) {
    // The settings store writes "liveModel" to the user defaults as it changes.
    if (m_services.settings) m_services.settings->setLiveModel(model);
}

QString LiveConnection::buildSystemPrompt() const {
    VoiceSystemPrompt::Context context;
    if (m_services.canvas) context.canvasOverview = m_services.canvas->overview();
    if (m_services.memory) {
        context.notes = m_services.memory->notes();
        context.habitSummary = m_services.memory->habitSummary(4);
        context.recentTranscript = m_services.memory->recentTranscript(16);
    }
    return VoiceSystemPrompt::build(context);
}

void LiveConnection::connectLive() {
    if (!m_host.isActive() || !pendingBelongsToCurrentGeneration()) return;
    const auto& selected = *m_sessionReadiness.selected;
    const QList<QJsonObject> declarations =
        m_services.functionDeclarations ? m_services.functionDeclarations() : QList<QJsonObject>();
    m_client->connect(selected.apiKey, selected.model, selected.voice, buildSystemPrompt(), declarations);
    // Receipts speak with the conversation's key, model and voice.
    if (!m_host.isTextOnlySession() && m_services.receiptSpeech)
        m_services.receiptSpeech->prepare({selected.apiKey, selected.model, selected.voice});
    if (m_services.worldState) {
        if (WorldStateStore* world = m_services.worldState()) world->markConnectionSnapshotDelivered();
    }
}

void LiveConnection::begin(qint64 generation, const QString& key, std::optional<QString> voiceName) {
    if (voiceName) m_sessionVoiceName = *voiceName;
    m_sessionReadiness.pending = GeminiLiveSessionReadinessGate::Pending{generation, key, m_sessionVoiceName};
    m_sessionReadiness.selected.reset();
    m_reconnectAttempts = 0;
    m_client->clearSessionResumption();
    runStartup(QPointer(this), generation, key, m_sessionStartupTask.start());
}

}  // namespace qm
