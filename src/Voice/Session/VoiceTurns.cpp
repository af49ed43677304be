#include "Voice/Session/VoiceTurns.h"

#include <QCoreApplication>
#include <QJsonArray>

#include "AudioDSP/Audio/BargeInEvidence.h"
#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Canvas/AppShell/WorldStateStore.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/UserDefaults.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/VoiceToolCalls.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcVoiceTurns, "voice")

namespace qm {

VoiceTurns::VoiceTurns(VoiceSession& session)
    : m_session(session), m_clock(session.m_clock), m_state(session.m_state), m_services(session.m_services) {}

void VoiceTurns::beginVoiceActionTrace(VoiceActionTraceSource source) {
    if (!m_services.traces) return;
    if (source == VoiceActionTraceSource::speech || source == VoiceActionTraceSource::providerTranscript)
        m_state.endTypedHistoryCapture();
    if (m_session.m_turn.activeVoiceActionTraceID)
        m_services.traces->finish(m_session.m_turn.activeVoiceActionTraceID, VoiceActionTraceOutcome::superseded);
    const QUuid id = m_services.traces->begin(source);
    m_session.m_turn.activeVoiceActionTraceID = id;
    m_session.m_turn.activeVoiceActionTraceEpoch = m_session.m_turn.epoch;
    if (source == VoiceActionTraceSource::computerUseContinuation) return;
    finishRequestMetric(RequestMetricOutcome::superseded);
    m_session.m_turn.metricRequestID = id.toString(QUuid::WithoutBraces).toUpper();
    m_session.m_turn.metricNeedsUser = m_session.m_turn.metricFailed = false;
    if (m_services.requestMetrics) {
        const QString kind = source == VoiceActionTraceSource::speech  ? QStringLiteral("speech")
                             : source == VoiceActionTraceSource::typed ? QStringLiteral("typed")
                                                                       : QStringLiteral("providerTranscript");
        m_services.requestMetrics->begin(*m_session.m_turn.metricRequestID, kind, m_session.uptimeSeconds());
    }
}

void VoiceTurns::advanceUserIntentEpoch() {
    finishRequestMetric(RequestMetricOutcome::superseded);
    if (m_session.m_turn.activeVoiceActionTraceID && m_services.traces)
        m_services.traces->finish(m_session.m_turn.activeVoiceActionTraceID, VoiceActionTraceOutcome::superseded);
    m_session.m_localSpeech->resetLocalSpeechFinalSequence();
    if (m_services.receiptSpeech) m_services.receiptSpeech->beginUserRequest();
    m_session.m_localSpeech->m_retiredLocalAuthoritySegments.retire(m_session.m_turn.locallyWitnessedAuthoritySegment);
    m_session.m_turn = m_session.m_turn.next();
    m_session.userCaptionPresenter().begin(m_session.m_turn.epoch);
    m_session.m_typed->resetTypedConfirmationPresentation();
    if (m_session.m_recovery->m_pendingStalledTurnReplay) {
        qCInfo(lcVoiceTurns) << "turn watchdog replay cancelled by a newer user turn";
        m_session.m_recovery->m_pendingStalledTurnReplay.reset();
    }
    if (m_session.m_tools->cancelAll()) m_state.setActivityHint(QString());
}

void VoiceTurns::handleTraceStage(const QUuid& id, VoiceActionTraceStage stage, double uptime) {
    if (!m_session.m_turn.metricRequestID ||
        *m_session.m_turn.metricRequestID != id.toString(QUuid::WithoutBraces).toUpper() || !m_services.requestMetrics)
        return;
    RequestMetricsStore& metrics = *m_services.requestMetrics;
    switch (stage) {
    case VoiceActionTraceStage::endpointCommitted:
        metrics.markEndpoint(*m_session.m_turn.metricRequestID, uptime);
        break;
    case VoiceActionTraceStage::effectCommitted:
        metrics.markEffect(*m_session.m_turn.metricRequestID, false, uptime);
        break;
    case VoiceActionTraceStage::effectVerified:
        metrics.markEffect(*m_session.m_turn.metricRequestID, true, uptime);
        break;
    case VoiceActionTraceStage::feedbackVisible: metrics.markFeedback(*m_session.m_turn.metricRequestID, uptime); break;
    default: break;
    }
}

void VoiceTurns::handleInputTranscript(const QString& fragment) {
    m_lastInputTranscriptAt = m_clock.now();
    m_lastInputTranscriptUptime = m_session.uptimeSeconds();
    if (!m_session.m_caption->m_recentModelSpeech.isEmpty() &&
        BargeInEvidence::isLikelyAssistantEcho(m_pendingUserTranscript + fragment,
                                               m_session.m_caption->m_recentModelSpeech) &&
        m_session.m_turn.providerEchoSuspectEpoch != m_session.m_turn.epoch) {
        m_session.m_turn.providerEchoSuspectEpoch = m_session.m_turn.epoch;
        qCInfo(lcVoiceTurns).noquote()
            << QStringLiteral("provider transcript marked echo-suspect for epoch %1").arg(m_session.m_turn.epoch);
    }
    m_session.m_speech->beginInteractionDucking();
    const quint64 epoch = m_session.m_turn.epoch;
    if (m_session.m_turn.completedUserIntentEpoch == epoch &&
        (m_session.m_turn.completedProviderTranscriptIngressEpoch == epoch ||
         (m_pendingUserTranscript.isEmpty() &&
          (m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch == epoch ||
           m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch == epoch)))) {
        m_session.m_turn.completedProviderTranscriptIngressEpoch = epoch;
        if (m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch == epoch)
            m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch.reset();
        if (m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch == epoch)
            m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch.reset();
        if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
        m_session.m_turn.providerTranscriptEvidence.append(fragment, epoch, m_session.uptimeSeconds());
        replaceUserCaptionWithProviderTranscriptIfAvailable(true);
        m_session.m_turn.localUserIntentActive = false;
        return;
    }
    if (m_session.m_caption->m_activeAssistantCaptionEpoch &&
        m_session.m_caption->m_assistantCaptionTimeline.isPlaybackDrained())
        m_session.m_caption->finalizeAssistantCaption(*m_session.m_caption->m_activeAssistantCaptionEpoch);
    if (m_pendingUserTranscript.isEmpty()) {
        m_session.m_caption->m_assistantTranscriptIngress.markUserBoundary();
        if (!m_session.m_turn.localUserIntentActive &&
            m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch != m_session.m_turn.epoch &&
            m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch != m_session.m_turn.epoch) {
            advanceUserIntentEpoch();
            beginVoiceActionTrace(VoiceActionTraceSource::providerTranscript);
            m_session.m_turn.finalUserAuthorityText.clear();
            m_session.m_turn.locallyWitnessedAuthoritySegment = recognizerOpenSegment();
        }
        if (m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch == m_session.m_turn.epoch)
            m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch.reset();
        if (m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch == m_session.m_turn.epoch)
            m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch.reset();
    }
    if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
    if (!m_session.m_usingLocalCaptions)
        m_session.userCaptionPresenter().present(m_pendingUserTranscript, m_session.m_turn.epoch, true,
                                                 VoiceUserCaptionPresenter::Source::live);
    m_session.m_turn.providerTranscriptEvidence.append(fragment, m_session.m_turn.epoch, m_session.uptimeSeconds());
    if (m_services.traces)
        m_services.traces->mark(m_session.m_turn.activeVoiceActionTraceEpoch == m_session.m_turn.epoch
                                    ? m_session.m_turn.activeVoiceActionTraceID
                                    : std::nullopt,
                                VoiceActionTraceStage::localPartialAvailable);
    replaceUserCaptionWithProviderTranscriptIfAvailable(false);
    if (!m_session.m_turn.finalUserAuthorityText.isEmpty()) {
        m_session.m_turn.latestUserIntentText = m_session.m_turn.finalUserAuthorityText;
        m_session.m_turn.latestUserIntentIsFinal = true;
    } else if (m_session.m_turn.locallyWitnessedAuthorityEpoch == m_session.m_turn.epoch &&
               !m_session.m_turn.locallyWitnessedAuthorityText.isEmpty()) {
        m_session.m_turn.latestUserIntentText = m_session.m_turn.locallyWitnessedAuthorityText;
        m_session.m_turn.latestUserIntentIsFinal = false;
    } else {
        m_session.m_turn.latestUserIntentText = m_pendingUserTranscript;
        m_session.m_turn.latestUserIntentIsFinal = false;
    }
    m_session.m_turn.localUserIntentActive = false;
}

void VoiceTurns::replaceUserCaptionWithProviderTranscriptIfAvailable(bool mayBelongToFinalizedLine) {
    if (!m_session.m_usingLocalCaptions) return;
    const QString text = m_session.m_turn.providerTranscriptEvidence.currentText(m_session.m_turn.epoch).trimmed();
    if (text.isEmpty()) return;
    m_session.m_turn.providerCaptionOverrideEpoch = m_session.m_turn.epoch;
    m_session.userCaptionPresenter().present(text, m_session.m_turn.epoch, !mayBelongToFinalizedLine,
                                             VoiceUserCaptionPresenter::Source::providerOverride);
}

void VoiceTurns::beginEpochProvenByNewAssistantAudio() {
    QString carry;
    if (m_session.m_turn.completedProviderTranscriptIngressEpoch == m_session.m_turn.epoch)
        carry = m_pendingUserTranscript;
    if (!carry.isEmpty()) m_pendingUserTranscript.clear();
    if (m_session.m_caption->m_activeAssistantCaptionEpoch) {
        if (m_session.m_caption->m_assistantCaptionTimeline.isPlaybackDrained())
            m_session.m_caption->finalizeAssistantCaption(*m_session.m_caption->m_activeAssistantCaptionEpoch);
        else
            m_session.m_caption->interruptAssistantCaption();
    }
    if (!m_session.m_caption->m_activeAssistantCaptionEpoch) {
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    }
    m_session.m_caption->m_assistantTranscriptIngress.markUserBoundary();
    advanceUserIntentEpoch();
    if (!carry.isEmpty()) {
        m_pendingUserTranscript += carry;
        m_session.m_turn.providerTranscriptEvidence.append(carry, m_session.m_turn.epoch, m_session.uptimeSeconds());
        m_session.m_turn.latestUserIntentText = carry;
        m_session.m_turn.latestUserIntentIsFinal = false;
        m_session.m_turn.localUserIntentActive = false;
        if (!m_session.m_usingLocalCaptions)
            m_session.userCaptionPresenter().present(carry, m_session.m_turn.epoch, true,
                                                     VoiceUserCaptionPresenter::Source::live);
    }
}

void VoiceTurns::appendUserTranscript(const QString& text) {
    if (!text.isEmpty()) m_pendingUserTranscript += text;
}

void VoiceTurns::persistUserTranscript(const QString& text, bool isFinal, bool providerTranscription) {
    const QString trimmed = text.trimmed();
    if (m_session.m_privacyPurgeInProgress || trimmed.isEmpty()) return;
    if (!m_userTranscriptRecord || m_userTranscriptRecord->epoch != m_session.m_turn.epoch)
        m_userTranscriptRecord = UserTranscriptRecord{m_session.m_turn.epoch, QUuid::createUuid(), {}, {}, {}};
    UserTranscriptRecord& record = *m_userTranscriptRecord;
    if (isFinal) record.finalText = trimmed;
    if (providerTranscription) record.providerText = trimmed;
    const QString keep = record.providerText ? *record.providerText : record.finalText.value_or(trimmed);
    if (keep == record.savedText) return;
    if (m_services.memory) m_services.memory->log(QStringLiteral("user"), keep, record.id);
    if (m_services.usage) m_services.usage->recordTranscript(UsageStore::Event::Kind::user, keep, record.id);
    record.savedText = keep;
}

void VoiceTurns::flushPendingUserTranscript() {
    if (m_pendingUserTranscript.isEmpty()) return;
    const QString provider = m_session.m_turn.providerTranscriptEvidence.currentText(m_session.m_turn.epoch).trimmed();
    if (!provider.isEmpty())
        persistUserTranscript(provider, false, true);
    else
        persistUserTranscript(m_pendingUserTranscript, false, false);
    m_pendingUserTranscript.clear();
}

void VoiceTurns::flushTurnTranscripts() {
    flushPendingUserTranscript();
    const QString assistant = m_pendingModelTranscript.trimmed();
    m_pendingModelTranscript.clear();
    if (assistant.isEmpty() || m_session.m_privacyPurgeInProgress) return;
    const QUuid id = QUuid::createUuid();
    if (m_services.memory) m_services.memory->log(QStringLiteral("tandrel"), assistant, id);
    if (m_services.usage) m_services.usage->recordTranscript(UsageStore::Event::Kind::tandrel, assistant, id);
}

std::optional<qint64> VoiceTurns::recognizerOpenSegment() const {
    if (!m_session.m_transcriber->isActive()) return std::nullopt;
    return m_session.m_transcriber->currentSegmentIdentifier();
}

bool VoiceTurns::ownedWorkOrToolsBusy() const { return m_session.m_tools->hasDispatchTasks(); }

RequestMetricOutcome VoiceTurns::settledMetricOutcome() const {
    if (m_session.m_turn.metricNeedsUser) return RequestMetricOutcome::needsUser;
    if (m_session.m_turn.metricFailed) return RequestMetricOutcome::failed;
    return RequestMetricOutcome::unverified;
}

void VoiceTurns::handleAssistantTurnComplete() {
    if (!m_session.m_isTextOnlySession &&
        m_session.m_localSpeech->m_localSpeechFinalSequence.epoch == m_session.m_turn.epoch &&
        !m_session.m_turn.locallyWitnessedAuthorityText.isEmpty() && !m_session.m_turn.latestUserIntentIsFinal &&
        m_session.m_turn.locallyWitnessedAuthoritySegment &&
        recognizerOpenSegment() == m_session.m_turn.locallyWitnessedAuthoritySegment &&
        !m_session.m_localSpeech->m_providerTurnBoundarySpeechSegments.contains(
            *m_session.m_turn.locallyWitnessedAuthoritySegment)) {
        m_session.m_audio->markAssistantTurnComplete();
        m_session.m_speech->closeAssistantTurn();
        qCInfo(lcVoiceTurns) << "retained current local speech across an earlier provider completion";
        return;
    }
    if (m_session.m_isTextOnlySession) {
        m_session.m_typed->typedTurnPresenter().cancel();
        m_state.endCaptionTurn();
        m_session.setVoicePhase(VoicePhase::listening());
    }
    if (!m_session.m_caption->m_activeAssistantCaptionEpoch) {
        m_session.m_audio->markAssistantTurnComplete();
        commitTurnUsage();
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    } else {
        if (m_session.m_caption->m_assistantCaptionTimeline.epoch() ==
                m_session.m_caption->m_activeAssistantCaptionEpoch &&
            !m_session.m_caption->m_assistantCaptionTimeline.isInterrupted())
            m_session.m_caption->m_assistantCaptionTimeline.markTurnComplete(
                *m_session.m_caption->m_activeAssistantCaptionEpoch);
        m_session.m_audio->markAssistantTurnComplete();
        commitTurnUsage();
        if (!m_session.m_caption->m_assistantCaptionHasAudio) m_session.m_caption->interruptAssistantCaption();
    }
    m_session.m_speech->resetTurnState();
    const double now = m_session.uptimeSeconds();
    const bool tailForEpoch = m_session.m_turn.toolExecutionTail &&
                              m_session.m_turn.toolExecutionTail->authorityEpoch == m_session.m_turn.epoch;
    if (m_session.m_turn.locallyWitnessedAuthorityEpoch == m_session.m_turn.epoch &&
        m_session.m_turn.latestUserIntentIsFinal && !m_session.m_turn.finalUserAuthorityText.trimmed().isEmpty() &&
        !tailForEpoch && m_session.m_turn.untrustedToolContextEpoch != m_session.m_turn.epoch &&
        m_session.m_turn.providerEchoSuspectEpoch != m_session.m_turn.epoch) {
        m_session.m_turn.pendingProviderToolContinuation =
            PendingProviderToolContinuation{m_session.m_turn.finalUserAuthorityText, m_session.m_turn.epoch, now};
        qCInfo(lcVoiceTurns).noquote() << QStringLiteral(
                                              "retained one-shot final authority for delayed provider tool (epoch=%1)")
                                              .arg(m_session.m_turn.epoch);
    } else {
        m_session.m_turn.pendingProviderToolContinuation.reset();
    }
    m_session.m_turn.latestUserIntentText.clear();
    m_session.m_turn.latestUserIntentIsFinal = false;
    m_session.m_turn.finalUserAuthorityText.clear();
    m_session.m_turn.locallyWitnessedAuthorityText.clear();
    m_session.m_turn.completedUserIntentEpoch = m_session.m_turn.epoch;
    m_session.m_turn.completedProviderTranscriptIngressEpoch =
        ToolDispatchAuthorityPolicy::providerTranscriptIngressOwnerAtTurnComplete(
            m_session.m_turn.completedProviderTranscriptIngressEpoch,
            m_session.m_turn.providerTranscriptEvidence.retainedIngressEpochAtTurnComplete(m_session.m_turn.epoch),
            m_session.m_turn.epoch);
    if (m_session.m_turn.settledProviderMediaEvidenceEpoch == m_session.m_turn.epoch) {
        m_session.m_turn.completedProviderTranscriptIngressEpoch.reset();
        if (m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch == m_session.m_turn.epoch)
            m_session.m_turn.toolBoundaryAwaitingInputTranscriptEpoch.reset();
        flushPendingUserTranscript();
        m_session.m_turn.settledProviderMediaEvidenceEpoch.reset();
    }
    m_session.m_turn.localUserIntentActive = false;
    if (ownedWorkOrToolsBusy() || m_session.m_turn.pendingProviderToolContinuation) {
        if (!ownedWorkOrToolsBusy() && m_session.m_turn.pendingProviderToolContinuation)
            scheduleMetricSettlementAfterContinuationWindow();
    } else {
        finishRequestMetric(settledMetricOutcome());
    }
    m_session.m_speech->scheduleInteractionDuckingRestore();
}

std::optional<PendingProviderToolContinuation> VoiceTurns::validPendingProviderToolContinuation() {
    if (!m_session.m_turn.pendingProviderToolContinuation) return std::nullopt;
    const auto& continuation = *m_session.m_turn.pendingProviderToolContinuation;
    const quint64 epoch = continuation.authorityEpoch;
    const double now = m_session.uptimeSeconds();
    const bool valid =
        epoch == m_session.m_turn.epoch && !continuation.text.trimmed().isEmpty() &&
        !(m_session.m_turn.toolExecutionTail && m_session.m_turn.toolExecutionTail->authorityEpoch == epoch) &&
        m_session.m_turn.untrustedToolContextEpoch != epoch && m_session.m_turn.providerEchoSuspectEpoch != epoch &&
        now >= continuation.completedAtUptime && now <= continuation.completedAtUptime + 6.0;
    if (!valid) {
        m_session.m_turn.pendingProviderToolContinuation.reset();
        return std::nullopt;
    }
    return continuation;
}

void VoiceTurns::scheduleMetricSettlementAfterContinuationWindow() {
    if (!m_session.m_turn.metricRequestID) return;
    const qint64 generation = m_session.m_sessionGeneration;
    const quint64 epoch = m_session.m_turn.epoch;
    const QString requestID = *m_session.m_turn.metricRequestID;
    const std::stop_token stop = m_metricSettlementTask.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(6.1), stop, [self = QPointer(this), generation, epoch, requestID] {
            if (!self || !self->m_session.m_isActive || self->m_session.m_sessionGeneration != generation ||
                self->m_session.m_turn.epoch != epoch || self->m_session.m_turn.metricRequestID != requestID ||
                self->m_session.m_turn.completedUserIntentEpoch != epoch)
                return;
            if (!self->ownedWorkOrToolsBusy() && !self->validPendingProviderToolContinuation())
                self->finishRequestMetric(self->settledMetricOutcome());
        });
}

void VoiceTurns::commitTurnUsage() {
    if (!m_pendingTurnUsage) return;
    if (m_services.usage && !m_session.m_privacyPurgeInProgress) m_services.usage->recordTurnUsage(*m_pendingTurnUsage);
    m_pendingTurnUsage.reset();
}

void VoiceTurns::finishRequestMetric(RequestMetricOutcome outcome) {
    m_metricSettlementTask.cancel();
    if (!m_session.m_turn.metricRequestID) return;
    if (m_session.m_isTextOnlySession && m_session.m_typed->m_typedTurnPresenter) {
        RequestMetricOutcome settled = outcome;
        if (m_session.m_typed->m_typedTurnPresenter->hasVerifiedToolGoal() &&
            outcome != RequestMetricOutcome::cancelled && outcome != RequestMetricOutcome::superseded)
            settled = RequestMetricOutcome::completed;
        m_session.m_typed->m_typedTurnPresenter->settleToolFeedback(rawValue(settled));
    }
    if (m_services.requestMetrics)
        m_services.requestMetrics->finish(*m_session.m_turn.metricRequestID, outcome, m_session.uptimeSeconds());
    if (m_services.traces && m_session.m_turn.activeVoiceActionTraceID &&
        m_session.m_turn.activeVoiceActionTraceID->toString(QUuid::WithoutBraces).toUpper() ==
            *m_session.m_turn.metricRequestID) {
        VoiceActionTraceOutcome traced = VoiceActionTraceOutcome::failed;
        switch (outcome) {
        case RequestMetricOutcome::completed: traced = VoiceActionTraceOutcome::verified; break;
        case RequestMetricOutcome::failed: traced = VoiceActionTraceOutcome::failed; break;
        case RequestMetricOutcome::unverified: traced = VoiceActionTraceOutcome::pending; break;
        case RequestMetricOutcome::needsUser: traced = VoiceActionTraceOutcome::needsUser; break;
        case RequestMetricOutcome::cancelled: traced = VoiceActionTraceOutcome::cancelled; break;
        case RequestMetricOutcome::superseded: traced = VoiceActionTraceOutcome::superseded; break;
        }
        m_services.traces->finish(m_session.m_turn.activeVoiceActionTraceID, traced);
    }
    m_session.m_turn.metricRequestID.reset();
    m_session.m_typed->notifyTypedSubmissionGate();
}

void VoiceTurns::beginSession() {
    m_pendingUserTranscript.clear();
    m_pendingModelTranscript.clear();
    m_userTranscriptRecord.reset();
}

}  // namespace qm
