#include "Voice/Session/VoiceSession.h"

#include <QCoro/QCoroSignal>
#include <QRegularExpression>

#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/UserDefaults.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/ComputerUsePrewarm.h"
#include "Voice/Session/LiveCaptions.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/ReceiptLanguageResolver.h"
#include "Voice/Session/RemoteVoiceRelay.h"
#include "Voice/Session/ToolConversationIdentity.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceAnnouncements.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceStartChecks.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Session/WakeActivation.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcVoiceSession, "voice")

namespace qm {

VoiceSession::~VoiceSession() {
    m_lifetime.request_stop();
    m_typed->wakeWaitingCommand();
    m_tools->stopAll();
    // The local paths stop with the session; their questions and effects end at their next check.
    m_tools->directPaths().retireAll();
    // Steps still suspended find the session gone through their weak references.
    m_live->client().onEvent = nullptr;
    m_live->client().disconnect();
}

double VoiceSession::uptimeSeconds() const { return std::chrono::duration<double>(m_clock.uptime()).count(); }

void VoiceSession::setVoicePhase(const VoicePhase& phase) { m_state.setVoicePhase(phase); }

const VoicePhase& VoiceSession::voicePhase() const { return m_state.voicePhase(); }
bool VoiceSession::assistantTurnOpen() const { return m_speech->serverAssistantTurnActive(); }
bool VoiceSession::providerToolContinuationPending() const {
    return m_turns->validPendingProviderToolContinuation().has_value();
}
void VoiceSession::beginVoiceActionTrace(VoiceActionTraceSource source) { m_turns->beginVoiceActionTrace(source); }
void VoiceSession::continueVoiceActionTrace(const QUuid& id) { m_turns->continueVoiceActionTrace(id); }
void VoiceSession::flushTurnTranscripts() { m_turns->flushTurnTranscripts(); }
std::optional<double> VoiceSession::lastInputTranscriptUptime() const { return m_turns->lastInputTranscriptUptime(); }
void VoiceSession::markProviderTurnBoundary(qint64 segment) { m_localSpeech->markProviderTurnBoundary(segment); }

bool VoiceSession::hasToolDispatchTasks() const { return m_tools->hasDispatchTasks(); }

DirectLocalPaths& VoiceSession::directPaths() { return m_tools->directPaths(); }

qsizetype VoiceSession::toolDispatchTaskCount() const { return m_tools->toolDispatchTasks().size(); }

bool VoiceSession::toolsInFlight() const { return m_tools->hasDispatchTasks(); }
void VoiceSession::recordTypedToolResult(const QJsonObject& result, quint64 epoch, qint64 generation,
                                         bool countsForRequest) {
    m_typed->recordToolResult(result, epoch, generation, countsForRequest);
}

void VoiceSession::validateProvisionalTerminalActions(const QString& finalText) {
    m_localSpeech->validateProvisionalTerminalActions(finalText);
}

void VoiceSession::postError(const QString& title, const QString& message) {
    if (!m_services.errors) return;
    m_services.errors->post(Toast::make(ToastStyle::error, title, redacted(message)), std::chrono::seconds(9));
}

void VoiceSession::postInfo(const QString& title, const QString& message) {
    if (!m_services.errors) return;
    m_services.errors->post(Toast::make(ToastStyle::info, title, redacted(message)), std::chrono::seconds(6));
}

void VoiceSession::publishActive(bool active) {
    if (m_isActive == active) return;
    m_isActive = active;
    Q_EMIT isActiveChanged();
}

void VoiceSession::publishTextOnly(bool textOnly) {
    if (m_isTextOnlySession == textOnly) return;
    m_isTextOnlySession = textOnly;
    Q_EMIT isTextOnlySessionChanged();
}

void VoiceSession::publishUsingLocalCaptions(bool using_) {
    if (m_usingLocalCaptions == using_) return;
    m_usingLocalCaptions = using_;
    Q_EMIT usingLocalCaptionsChanged();
}

QString VoiceSession::apiKey() const {
    if (!m_services.cachedAPIKey) return {};
    return m_services.cachedAPIKey().value_or(QString());
}

QString VoiceSession::redacted(const QString& text) const {
    QString result = text;
    const QString key = apiKey().trimmed();
    if (key.size() >= 4) {
        result.replace(key, QStringLiteral("[redacted]"));
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(key));
        if (encoded != key) result.replace(encoded, QStringLiteral("[redacted]"));
    }
    static const QRegularExpression keyQuery(QStringLiteral("([?&](?:key|api_key|apiKey)=)[^&\\s\"']+"));
    result.replace(keyQuery, QStringLiteral("\\1[redacted]"));
    static const QRegularExpression keyHeader(QStringLiteral("(x-goog-api-key\\s*[:=]\\s*)\\S+"),
                                              QRegularExpression::CaseInsensitiveOption);
    result.replace(keyHeader, QStringLiteral("\\1[redacted]"));
    return result;
}

void VoiceSession::activate() {
    if (m_privacyPurgeInProgress || m_isActive) return;
    if (m_state.phase() == AppPhase::ready) {
        publishTextOnly(false);
        if (m_startChecks->allowLocalStart()) beginVoiceSession();
    }
    if (!m_isActive && m_services.settings)
        m_wake->setWakeActivationEnabled(m_services.settings->wakeActivationEnabled());
}

void VoiceSession::toggle() {
    if (m_state.typedConversation().isSubmitting) {
        deactivate("toggle()", __LINE__);
        return;
    }
    if (!m_isActive) {
        activate();
        return;
    }
    if (voicePhase().kind() == VoicePhase::Kind::speaking ||
        (m_speech->isolationRecovering() && m_speech->serverAssistantTurnActive())) {
        m_audio->flushPlayback(false, 0.9, false);
        m_bargeIn->registerInterruption(true);
        if (m_speech->isolationRecovering()) setVoicePhase(VoicePhase::connecting());
        return;
    }
    deactivate("toggle()", __LINE__);
}

bool VoiceSession::shortcutPressAwaitsRelease() const {
    return m_isActive && !m_isTextOnlySession && !m_state.typedConversation().isSubmitting &&
           voicePhase().kind() != VoicePhase::Kind::speaking &&
           !(m_speech->isolationRecovering() && m_speech->serverAssistantTurnActive());
}

void VoiceSession::commitPushToTalkTurn() {
    const qint64 generation = m_sessionGeneration;
    const std::stop_token stop = m_pushToTalkCommitTask.start();
    VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(350), stop, [self = QPointer(this), generation] {
        if (!self || !self->m_isActive || self->m_isTextOnlySession || self->m_sessionGeneration != generation) return;
        self->m_live->client().sendAudioStreamEnd();
        self->m_localSpeech->endPushToTalkTurn();
        qCInfo(lcVoiceSession, "push-to-talk release ended the user turn");
    });
}

void VoiceSession::deactivate(const char* caller, int line) {
    m_prewarm->cancel();
    m_pushToTalkCommitTask.cancel();
    {
        TypedConversationState conversation = m_state.typedConversation();
        conversation.isSubmitting = false;
        m_state.setTypedConversation(conversation);
        m_state.clearPendingTypedCommandSubmission();
    }
    m_typed->resetTypedConfirmationPresentation();
    m_typed->cancelTypedTurn();
    m_live->abandonStartup();
    m_typed->finishPendingTypedStartup(RequestMetricOutcome::cancelled);
    m_typed->finishHeldTypedRequests();

    if (m_isActive) {
        qCInfo(lcVoiceSession, "session deactivating caller=%s line=%d", caller, line);
        m_turns->finishRequestMetric(RequestMetricOutcome::cancelled);
        m_receiptLanguage->resetReceiptLanguage();
        m_captions->cancelStartup();
        m_typed->clearPendingActivation();
        publishActive(false);
        if (m_services.confirmations.cancelMatching)
            m_services.confirmations.cancelMatching(m_conversation->filter(), std::nullopt, m_sessionGeneration,
                                                    QStringLiteral("The voice session ended before confirmation."));
        ++m_sessionGeneration;
        m_tools->directPaths().retireAll();
        cancelOutstandingToolTasksWithoutWaiting();
        m_speech->closeAssistantTurn();
        m_bargeIn->clearStreamingConfirmation();
        m_speech->cancelPlaybackSettling();
        m_bargeIn->cancelPendingBargeIn();
        m_bargeIn->forgetExternalMedia();
        m_captions->cancelAudioConfigurationRestart();
        m_live->cancelReconnect();
        m_recovery->cancelAudioRecovery();
        m_localSpeech->resetLocalSpeechFinalSequence();
        if (m_services.receiptSpeech) m_services.receiptSpeech->reset();
        m_receipts->beginSession();
        m_speech->stopMediaPolling();
        m_transcriber->stop();
        publishUsingLocalCaptions(false);
        m_caption->interruptAssistantCaption();
        m_caption->forgetRecentModelSpeech();
        m_turns->flushTurnTranscripts();
        m_turns->commitTurnUsage();
        m_live->client().disconnect();
        m_audio->stop(true);
        setVoicePhase(VoicePhase::off());
        m_state.setActivityHint(QString());
        m_state.endCaptionTurn();
        m_turn.forgetUserWords();
        m_conversation->forget();
        m_recovery->disarmTurnStallWatchdog(true);
        m_caption->cancelRecentModelSpeechClear();
        m_announcements->forgetPending();
        m_state.endTypedHistoryCapture();
        publishTextOnly(false);
        if (m_services.settings) m_wake->setWakeActivationEnabled(m_services.settings->wakeActivationEnabled());
    }
    if (!m_isActive) clearRemoteVoiceRoute();
}

void VoiceSession::cancelOutstandingToolTasksWithoutWaiting() {
    m_turn.endToolExecutionTail();
    m_tools->directPaths().retireTurnPaths();
    m_tools->cancelAll();
}

void VoiceSession::shutdown() {
    m_shutDown = true;
    if (m_services.wakeListener) m_services.wakeListener->stop();
    deactivate("shutdown()", __LINE__);
}

void VoiceSession::beginPrivacyPurge() {
    if (m_services.wakeListener) m_services.wakeListener->stop();
    m_privacyPurgeInProgress = true;
    m_announcements->stopShadowChecks();
    deactivate("beginPrivacyPurge()", __LINE__);
    m_conversation->forget();
}

QCoro::Task<void> VoiceSession::cancelAndDrainToolTasks() {
    QPointer<VoiceSession> self(this);
    // Every tool task, retired or running, is awaited: nothing may write ledger,
    // memory or usage data once the purge goes on to delete them.
    self->m_tools->directPaths().retireTurnPaths();
    for (SharedTask<DirectPathOutcome> retired : self->m_tools->directPaths().takeRetiredTurnTasks()) {
        retired.cancel();
        auto waiting = retired.wait();
        co_await std::move(waiting);
        if (!self) co_return;
    }
    while (self && self->m_tools->hasDispatchTasks()) {
        self->cancelOutstandingToolTasksWithoutWaiting();
        co_await qCoro(self.data(), &VoiceSession::toolDispatchTasksChanged);
    }
    if (!self) co_return;
    self->m_turn.endToolExecutionTail();
    self->m_state.setActivityHint(QString());
}

void VoiceSession::clearRemoteVoiceRoute() { m_remote->close(); }

const QString& VoiceSession::toolConversationID() const { return m_conversation->id(); }

const std::optional<TypedConfirmationPresentation>& VoiceSession::pendingTypedConfirmation() const {
    return m_typed->pendingConfirmation();
}

qint64 VoiceSession::reconnectAttempts() const { return m_live->reconnectAttempts(); }

const std::optional<PendingStalledTurnReplay>& VoiceSession::pendingStalledTurnReplay() const {
    return m_recovery->pendingReplay();
}

const QList<QueuedTaskAnnouncement>& VoiceSession::pendingTaskAnnouncements() const {
    return m_announcements->pending();
}

bool VoiceSession::turnStallWatchdogArmed() const { return m_recovery->watchdogArmed(); }

const std::optional<ResolvedReceiptLanguage>& VoiceSession::receiptLanguageResolved() const {
    return m_receiptLanguage->resolved();
}

const std::optional<QString>& VoiceSession::persistentReceiptLanguage() const {
    return m_receiptLanguage->persistentLanguage();
}

const GeminiLiveSessionReadinessGate& VoiceSession::sessionReadiness() const { return m_live->sessionReadiness(); }

GeminiLiveClient& VoiceSession::client() const { return m_live->client(); }
const QString& VoiceSession::wakeActivationStatus() const { return m_wake->status(); }
void VoiceSession::setWakeActivationEnabled(bool enabled) { m_wake->setWakeActivationEnabled(enabled); }
void VoiceSession::refreshRecognitionConfiguration() {
    m_captions->refreshRecognitionConfiguration();
    if (!m_isActive && m_services.settings)
        m_wake->setWakeActivationEnabled(m_services.settings->wakeActivationEnabled());
}

QCoro::Task<bool> VoiceSession::submitAssistantCommand(QString text,
                                                       std::optional<AppState::TypedCommandSubmissionLease> lease) {
    return m_typed->submitAssistantCommand(std::move(text), std::move(lease));
}

void VoiceSession::sendTypedCommand(const QString& text) { m_typed->sendTypedCommand(text); }

void VoiceSession::finishIncompleteTypedResponse() { m_typed->finishIncompleteTypedResponse(); }

void VoiceSession::armVisibleTypedConfirmation(const QUuid& id) { m_typed->armVisibleTypedConfirmation(id); }

void VoiceSession::handleServerContent(const GeminiLiveEvent::ServerContent& batch) {
    m_speech->handleServerContent(batch);
}

void VoiceSession::handleFinishedTerminalTask(const TerminalTask& task) {
    m_announcements->handleFinishedTerminalTask(task);
}

void VoiceSession::handleLocalSpeechRecognition(const QString& text, bool isFinal, qint64 segment,
                                                bool debugBypassCaptionAuthorization) {
    m_localSpeech->handleLocalSpeechRecognition(text, isFinal, segment, debugBypassCaptionAuthorization);
}

void VoiceSession::handle(const GeminiLiveEvent::Event& event) {
    if (!m_isActive) return;
    m_typed->notifyTypedSubmissionGate();
    if (const auto* content = std::get_if<GeminiLiveEvent::ServerContent>(&event)) {
        m_speech->handleServerContent(*content);
        if (content->turnComplete) qCInfo(lcVoiceSession, "event=model_turn_complete");
    } else if (const auto* call = std::get_if<GeminiLiveEvent::ToolCall>(&event)) {
        m_tools->handleToolCall(*call);
    } else if (const auto* cancellation = std::get_if<GeminiLiveEvent::ToolCallCancellation>(&event)) {
        m_tools->ignoreResultsFor(cancellation->ids);
        if (m_services.confirmations.cancelMatching) {
            const QSet<QString> ids(cancellation->ids.cbegin(), cancellation->ids.cend());
            m_services.confirmations.cancelMatching(m_conversation->filter(), ids, m_sessionGeneration,
                                                    QStringLiteral("The provider cancelled the pending action."));
        }
        m_state.setActivityHint(QString());
        m_speech->scheduleInteractionDuckingRestore();
    } else if (const auto* usage = std::get_if<GeminiLiveEvent::Usage>(&event)) {
        m_turns->recordUsage(usage->usage);
    } else if (const auto* closed = std::get_if<GeminiLiveEvent::Closed>(&event)) {
        m_live->handleClosed(closed->error);
    } else if (std::holds_alternative<GeminiLiveEvent::SetupComplete>(event)) {
        m_live->handleSetupComplete();
    } else if (std::holds_alternative<GeminiLiveEvent::GoAway>(event)) {
        m_live->attemptReconnectAfterAudio(QStringLiteral("Session is rotating"));
    }
}

}  // namespace qm
