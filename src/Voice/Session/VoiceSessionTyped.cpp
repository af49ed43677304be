// Typed commands, the assistant's caption line and the turn-scoped media ducking.
#include "Cognition/CognitionService.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"

QM_LOGGING_CATEGORY(lcVoiceTyped, "voice")

namespace qm {

TypedAssistantTurnPresenter& VoiceSession::typedTurnPresenter() {
    if (!m_typedTurnPresenter) {
        m_typedTurnPresenter =
            std::make_unique<TypedAssistantTurnPresenter>(m_state, m_clock, TypedResponseLivenessPolicy{}, 0.5);
        QPointer<VoiceSession> self(this);
        m_typedTurnPresenter->waitingOnLocalWork = [self] { return self && !self->m_toolDispatchTasks.isEmpty(); };
        m_typedTurnPresenter->onResponseStalled = [self] {
            if (self) self->finishIncompleteTypedResponse();
        };
    }
    return *m_typedTurnPresenter;
}

VoiceUserCaptionPresenter& VoiceSession::userCaptionPresenter() {
    if (!m_userCaptionPresenter) m_userCaptionPresenter = std::make_unique<VoiceUserCaptionPresenter>(m_state);
    return *m_userCaptionPresenter;
}

void VoiceSession::resetTypedConfirmationPresentation() {
    m_typedConfirmationPresentation = {};
    if (!m_pendingTypedConfirmation) return;
    m_pendingTypedConfirmation.reset();
    Q_EMIT pendingTypedConfirmationChanged();
}

void VoiceSession::sendTypedCommand(const QString& command) {
    const QString text = command.trimmed();
    if (m_privacyPurgeInProgress || !m_isActive || text.isEmpty()) return;
    if (!pendingBelongsToCurrentGeneration()) return;
    markTurnIngress();
    beginInteractionDucking();
    if (voicePhase().kind() == VoicePhase::Kind::speaking) {
        commitTurnUsage();
        m_audio->flushPlayback(true, 0.9, false);
        registerInterruption(true);
    } else if (m_activeAssistantCaptionEpoch && m_assistantCaptionTimeline.isPlaybackDrained()) {
        finalizeAssistantCaption(*m_activeAssistantCaptionEpoch);
    }
    if (m_turn.completedUserIntentEpoch == m_turn.epoch && !m_activeAssistantCaptionEpoch) {
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    }
    m_assistantTranscriptIngress.markUserBoundary();
    advanceUserIntentEpoch();
    if (m_pendingTypedStartupTraceID) {
        const QUuid trace = *m_pendingTypedStartupTraceID;
        m_pendingTypedStartupTraceID.reset();
        m_turn.activeVoiceActionTraceID = trace;
        m_turn.activeVoiceActionTraceEpoch = m_turn.epoch;
        m_turn.metricRequestID = trace.toString(QUuid::WithoutBraces).toUpper();
        m_turn.metricNeedsUser = m_turn.metricFailed = false;
    } else {
        beginVoiceActionTrace(VoiceActionTraceSource::typed);
    }
    m_turn.localUserIntentActive = true;
    m_turn.latestUserIntentText = text;
    m_turn.latestUserIntentIsFinal = true;
    if (m_services.traces)
        m_services.traces->mark(m_turn.activeVoiceActionTraceID, VoiceActionTraceStage::endpointCommitted);
    m_turn.finalUserAuthorityText = text;
    recordFinalUserTurnForReferences(text);
    m_turn.locallyWitnessedAuthorityText = text;
    m_turn.locallyWitnessedAuthorityEpoch = m_turn.epoch;
    m_turn.locallyWitnessedAuthoritySegment.reset();
    bindLocallyWitnessedInputTranscriptIfNeeded();
    validateProvisionalTerminalActions(text);
    m_state.beginTypedHistoryCapture();
    if (m_isTextOnlySession) {
        flushTurnTranscripts();
        typedTurnPresenter().beginUserTurn(text);
    } else {
        userCaptionPresenter().present(text, m_turn.epoch, true, VoiceUserCaptionPresenter::Source::live);
    }
    appendUserTranscript(text);
    maybeStartDirectLocalAction(text);
    if (!m_isActive) return;
    if (m_client->sendUserText(text))
        armTurnStallWatchdog();
    else
        retainCurrentFinalTurnForReconnect(QStringLiteral("session not ready"));
}

quint64 VoiceSession::ensureAssistantCaptionTurn() {
    if (m_activeAssistantCaptionEpoch) return *m_activeAssistantCaptionEpoch;
    const quint64 epoch = ++m_assistantCaptionEpochCounter;
    m_assistantCaptionTimeline.begin(epoch);
    m_activeAssistantCaptionEpoch = epoch;
    m_activeAssistantCaptionUserIntentEpoch = m_turn.epoch;
    m_activeAssistantCaptionLineID = m_state.beginCaption(CaptionLine::Speaker::tandrel);
    m_assistantCaptionHasAudio = false;
    return epoch;
}

void VoiceSession::appendAssistantTranscript(const QString& fragment) {
    if (fragment.isEmpty()) return;
    const quint64 epoch = ensureAssistantCaptionTurn();
    if (m_assistantCaptionTimeline.appendTranscript(fragment, epoch)) syncAssistantCaption();
}

void VoiceSession::syncAssistantCaption() {
    if (!m_activeAssistantCaptionLineID) return;
    const QString visible = m_assistantCaptionTimeline.visibleText();
    m_state.setCaption(*m_activeAssistantCaptionLineID, visible);
    m_pendingModelTranscript = visible;
    m_recentModelSpeech = visible;
}

void VoiceSession::finalizeAssistantCaption(quint64 epoch) {
    if (m_activeAssistantCaptionEpoch != epoch) return;
    closeAssistantCaptionLine();
    m_assistantTranscriptIngress.markUserBoundary();
}

void VoiceSession::closeAssistantCaptionLine() {
    syncAssistantCaption();
    if (m_activeAssistantCaptionLineID) m_state.finalizeCaption(*m_activeAssistantCaptionLineID);
    flushTurnTranscripts();
    m_state.endCaptionTurn();
    m_activeAssistantCaptionEpoch.reset();
    m_activeAssistantCaptionUserIntentEpoch.reset();
    m_activeAssistantCaptionLineID.reset();
    m_assistantCaptionHasAudio = false;
    m_recentModelSpeech.clear();
}

void VoiceSession::interruptAssistantCaption() {
    if (m_activeAssistantCaptionEpoch) {
        const quint64 epoch = *m_activeAssistantCaptionEpoch;
        if (m_assistantCaptionTimeline.epoch() == epoch) m_assistantCaptionTimeline.interrupt(epoch);
        closeAssistantCaptionLine();
    }
    m_assistantTranscriptIngress.markInterrupted();
}

void VoiceSession::updateTurnScopedMediaDucking() {
    // Nothing here lowers other media's volume; a ducked state is only ever released.
    m_mediaVolumeDucked = false;
    if (m_state.activityHint().startsWith(QStringLiteral("Music ducked"))) m_state.setActivityHint(QString());
}

void VoiceSession::forceRestoreMediaDucking() {
    m_mediaDuckRestoreTask.cancel();
    m_interactionDuckingActive = false;
    updateTurnScopedMediaDucking();
}

bool VoiceSession::typedSubmissionMayProceed(qint64 generation) {
    if (!liveSessionReady() || typedTurnPresenter().isAwaitingResponse() || typedSubmissionBusy(generation)) {
        wakeTypedSubmissionWhenContinuationLapses();
        return false;
    }
    return true;
}

void VoiceSession::notifyTypedSubmissionGate() {
    if (m_typedSubmissionGateNotifyQueued) return;
    m_typedSubmissionGateNotifyQueued = true;
    // Queued: the waiting command is sent after the event that freed the conversation is handled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_typedSubmissionGateNotifyQueued = false;
            Q_EMIT typedSubmissionGateChanged();
        },
        Qt::QueuedConnection);
}

void VoiceSession::wakeTypedSubmissionWhenContinuationLapses() {
    if (!m_turn.pendingProviderToolContinuation) return;
    // A retained continuation only lapses with time; no event marks its end.
    const double lapse = m_turn.pendingProviderToolContinuation->completedAtUptime + 6.0 - uptimeSeconds();
    VoiceSessionTasks::runAfter(m_clock, VoiceSessionTasks::seconds(std::max(lapse, 0.0) + 0.001),
                                m_typedSubmissionWakeTask.start(), [self = QPointer(this)] {
                                    if (self) self->notifyTypedSubmissionGate();
                                });
}

bool VoiceSession::typedSubmissionBusy(qint64 generation) {
    if (voicePhase().kind() == VoicePhase::Kind::speaking || !m_toolDispatchTasks.isEmpty() ||
        m_serverAssistantTurnActive)
        return true;
    if (m_typedSubmissionBoundary.questionEpoch == m_turn.epoch &&
        m_typedSubmissionBoundary.questionGeneration == generation)
        return false;
    if (m_turn.metricRequestID) return true;
    return validPendingProviderToolContinuation().has_value();
}

void VoiceSession::prepareReceiptLanguage(const QString& utterance) {
    if (!m_isActive || m_isTextOnlySession || utterance.isEmpty()) return;
    if (m_receiptLanguageEpoch == m_turn.epoch && m_receiptLanguageAuthority == utterance) return;
    const QString key = apiKey();
    if (key.isEmpty() || !m_services.cognition) return;
    m_receiptLanguageEpoch = m_turn.epoch;
    m_receiptLanguageAuthority = utterance;
    runReceiptLanguage(QPointer(this), QPointer(m_services.cognition), key, utterance, m_persistentReceiptLanguage,
                       m_sessionGeneration, m_turn.epoch, m_receiptLanguageTask.start());
}

QCoro::Task<> VoiceSession::runReceiptLanguage(QPointer<VoiceSession> self, QPointer<CognitionService> cognition,
                                               QString key, QString utterance, std::optional<QString> persistent,
                                               qint64 generation, quint64 epoch, std::stop_token stop) {
    auto asking = cognition->resolveReceiptLanguage(key, utterance, persistent, stop);
    const std::optional<ReceiptLanguageDecision> decision = co_await asking;
    if (!self || stop.stop_requested()) co_return;
    self->m_receiptLanguageTask.release();
    if (!decision || self->m_sessionGeneration != generation || self->m_receiptLanguageEpoch != epoch) co_return;
    self->recordReceiptLanguage(epoch, *decision);
}

void VoiceSession::recordReceiptLanguage(quint64 epoch, const ReceiptLanguageDecision& decision) {
    m_receiptLanguageResolved = ResolvedReceiptLanguage{epoch, decision};
    if (m_services.receiptSpeech)
        m_services.receiptSpeech->prewarm(ReceiptLanguageCatalog::warmPhrases(decision.responseLanguage));
    // "unchanged" keeps what the user asked to keep; "clear" forgets it.
    if (decision.persistentLanguage == QStringLiteral("clear"))
        m_persistentReceiptLanguage.reset();
    else if (decision.persistentLanguage != QStringLiteral("unchanged"))
        m_persistentReceiptLanguage = decision.persistentLanguage;
    qCInfo(lcVoiceTyped).noquote()
        << QStringLiteral("receipt language resolved epoch=%1 language=%2").arg(epoch).arg(decision.responseLanguage);
}

void VoiceSession::resetReceiptLanguage() {
    m_receiptLanguageTask.cancel();
    m_receiptLanguageEpoch.reset();
    m_receiptLanguageAuthority.clear();
    m_receiptLanguageResolved.reset();
    m_persistentReceiptLanguage.reset();
}

}  // namespace qm
