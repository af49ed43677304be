// The provider's transcript of the user's turn, the user's saved words per epoch,
// turn completion, token usage and the request metric of a turn.
#include "AudioDSP/Audio/BargeInEvidence.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceTurns, "voice")

namespace qm {

void VoiceSession::handleInputTranscript(const QString& fragment) {
    m_lastInputTranscriptAt = m_clock.now();
    m_lastInputTranscriptUptime = uptimeSeconds();
    if (!m_recentModelSpeech.isEmpty() &&
        BargeInEvidence::isLikelyAssistantEcho(m_pendingUserTranscript + fragment, m_recentModelSpeech) &&
        m_providerEchoSuspectEpoch != m_userIntentEpoch) {
        m_providerEchoSuspectEpoch = m_userIntentEpoch;
        qCInfo(lcVoiceTurns).noquote()
            << QStringLiteral("provider transcript marked echo-suspect for epoch %1").arg(m_userIntentEpoch);
    }
    beginInteractionDucking();
    const quint64 epoch = m_userIntentEpoch;
    if (m_completedUserIntentEpoch == epoch &&
        (m_completedProviderTranscriptIngressEpoch == epoch ||
         (m_pendingUserTranscript.isEmpty() && (m_toolBoundaryAwaitingInputTranscriptEpoch == epoch ||
                                                m_locallyWitnessedAwaitingInputTranscriptEpoch == epoch)))) {
        m_completedProviderTranscriptIngressEpoch = epoch;
        if (m_toolBoundaryAwaitingInputTranscriptEpoch == epoch) m_toolBoundaryAwaitingInputTranscriptEpoch.reset();
        if (m_locallyWitnessedAwaitingInputTranscriptEpoch == epoch)
            m_locallyWitnessedAwaitingInputTranscriptEpoch.reset();
        if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
        m_providerTranscriptEvidence.append(fragment, epoch, uptimeSeconds());
        replaceUserCaptionWithProviderTranscriptIfAvailable(true);
        m_localUserIntentActive = false;
        return;
    }
    if (m_activeAssistantCaptionEpoch && m_assistantCaptionTimeline.isPlaybackDrained())
        finalizeAssistantCaption(*m_activeAssistantCaptionEpoch);
    if (m_pendingUserTranscript.isEmpty()) {
        m_assistantTranscriptIngress.markUserBoundary();
        if (!m_localUserIntentActive && m_toolBoundaryAwaitingInputTranscriptEpoch != m_userIntentEpoch &&
            m_locallyWitnessedAwaitingInputTranscriptEpoch != m_userIntentEpoch) {
            advanceUserIntentEpoch(true, false);
            beginVoiceActionTrace(VoiceActionTraceSource::providerTranscript);
            m_finalUserAuthorityText.clear();
            m_locallyWitnessedAuthoritySegment = recognizerOpenSegment();
        }
        if (m_toolBoundaryAwaitingInputTranscriptEpoch == m_userIntentEpoch)
            m_toolBoundaryAwaitingInputTranscriptEpoch.reset();
        if (m_locallyWitnessedAwaitingInputTranscriptEpoch == m_userIntentEpoch)
            m_locallyWitnessedAwaitingInputTranscriptEpoch.reset();
    }
    if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
    if (!m_usingLocalCaptions)
        userCaptionPresenter().present(m_pendingUserTranscript, m_userIntentEpoch, true,
                                       VoiceUserCaptionPresenter::Source::live);
    m_providerTranscriptEvidence.append(fragment, m_userIntentEpoch, uptimeSeconds());
    if (m_services.traces)
        m_services.traces->mark(
            m_activeVoiceActionTraceEpoch == m_userIntentEpoch ? m_activeVoiceActionTraceID : std::nullopt,
            VoiceActionTraceStage::localPartialAvailable);
    replaceUserCaptionWithProviderTranscriptIfAvailable(false);
    if (!m_finalUserAuthorityText.isEmpty()) {
        m_latestUserIntentText = m_finalUserAuthorityText;
        m_latestUserIntentIsFinal = true;
    } else if (m_locallyWitnessedAuthorityEpoch == m_userIntentEpoch && !m_locallyWitnessedAuthorityText.isEmpty()) {
        m_latestUserIntentText = m_locallyWitnessedAuthorityText;
        m_latestUserIntentIsFinal = false;
    } else {
        m_latestUserIntentText = m_pendingUserTranscript;
        m_latestUserIntentIsFinal = false;
    }
    m_localUserIntentActive = false;
}

void VoiceSession::replaceUserCaptionWithProviderTranscriptIfAvailable(bool mayBelongToFinalizedLine) {
    if (!m_usingLocalCaptions) return;
    const QString text = m_providerTranscriptEvidence.currentText(m_userIntentEpoch).trimmed();
    if (text.isEmpty()) return;
    m_providerCaptionOverrideEpoch = m_userIntentEpoch;
    userCaptionPresenter().present(text, m_userIntentEpoch, !mayBelongToFinalizedLine,
                                   VoiceUserCaptionPresenter::Source::providerOverride);
}

void VoiceSession::beginEpochProvenByNewAssistantAudio() {
    QString carry;
    if (m_completedProviderTranscriptIngressEpoch == m_userIntentEpoch) carry = m_pendingUserTranscript;
    if (!carry.isEmpty()) m_pendingUserTranscript.clear();
    if (m_activeAssistantCaptionEpoch) {
        if (m_assistantCaptionTimeline.isPlaybackDrained())
            finalizeAssistantCaption(*m_activeAssistantCaptionEpoch);
        else
            interruptAssistantCaption();
    }
    if (!m_activeAssistantCaptionEpoch) {
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    }
    m_assistantTranscriptIngress.markUserBoundary();
    advanceUserIntentEpoch(false, false);
    if (!carry.isEmpty()) {
        m_pendingUserTranscript += carry;
        m_providerTranscriptEvidence.append(carry, m_userIntentEpoch, uptimeSeconds());
        m_latestUserIntentText = carry;
        m_latestUserIntentIsFinal = false;
        m_localUserIntentActive = false;
        if (!m_usingLocalCaptions)
            userCaptionPresenter().present(carry, m_userIntentEpoch, true, VoiceUserCaptionPresenter::Source::live);
    }
}

void VoiceSession::appendUserTranscript(const QString& text) {
    if (!text.isEmpty()) m_pendingUserTranscript += text;
}

void VoiceSession::persistUserTranscript(const QString& text, bool isFinal, bool providerTranscription) {
    const QString trimmed = text.trimmed();
    if (m_privacyPurgeInProgress || trimmed.isEmpty()) return;
    if (!m_userTranscriptRecord || m_userTranscriptRecord->epoch != m_userIntentEpoch)
        m_userTranscriptRecord = UserTranscriptRecord{m_userIntentEpoch, QUuid::createUuid(), {}, {}, {}};
    UserTranscriptRecord& record = *m_userTranscriptRecord;
    if (isFinal) record.finalText = trimmed;
    if (providerTranscription) record.providerText = trimmed;
    const QString keep = record.providerText ? *record.providerText : record.finalText.value_or(trimmed);
    if (keep == record.savedText) return;
    if (m_services.memory) m_services.memory->log(QStringLiteral("user"), keep, record.id);
    if (m_services.usage) m_services.usage->recordTranscript(UsageStore::Event::Kind::user, keep, record.id);
    record.savedText = keep;
}

void VoiceSession::flushPendingUserTranscript() {
    if (m_pendingUserTranscript.isEmpty()) return;
    const QString provider = m_providerTranscriptEvidence.currentText(m_userIntentEpoch).trimmed();
    if (!provider.isEmpty())
        persistUserTranscript(provider, false, true);
    else
        persistUserTranscript(m_pendingUserTranscript, false, false);
    m_pendingUserTranscript.clear();
}

void VoiceSession::flushTurnTranscripts() {
    flushPendingUserTranscript();
    const QString assistant = m_pendingModelTranscript.trimmed();
    m_pendingModelTranscript.clear();
    if (assistant.isEmpty() || m_privacyPurgeInProgress) return;
    const QUuid id = QUuid::createUuid();
    if (m_services.memory) m_services.memory->log(QStringLiteral("tandrel"), assistant, id);
    if (m_services.usage) m_services.usage->recordTranscript(UsageStore::Event::Kind::tandrel, assistant, id);
}

std::optional<qint64> VoiceSession::recognizerOpenSegment() const {
    if (!m_transcriber->isActive()) return std::nullopt;
    return m_transcriber->currentSegmentIdentifier();
}

bool VoiceSession::ownedWorkOrToolsBusy() const { return !m_toolDispatchTasks.isEmpty(); }

RequestMetricOutcome VoiceSession::settledMetricOutcome() const {
    if (m_metricNeedsUser) return RequestMetricOutcome::needsUser;
    if (m_metricFailed) return RequestMetricOutcome::failed;
    return RequestMetricOutcome::unverified;
}

void VoiceSession::handleAssistantTurnComplete() {
    if (!m_isTextOnlySession && m_localSpeechFinalSequence.epoch == m_userIntentEpoch &&
        !m_locallyWitnessedAuthorityText.isEmpty() && !m_latestUserIntentIsFinal &&
        m_locallyWitnessedAuthoritySegment && recognizerOpenSegment() == m_locallyWitnessedAuthoritySegment &&
        !m_providerTurnBoundarySpeechSegments.contains(*m_locallyWitnessedAuthoritySegment)) {
        m_audio->markAssistantTurnComplete();
        m_serverAssistantTurnActive = false;
        qCInfo(lcVoiceTurns) << "retained current local speech across an earlier provider completion";
        return;
    }
    if (m_isTextOnlySession) {
        typedTurnPresenter().cancel();
        m_state.endCaptionTurn();
        setVoicePhase(VoicePhase::listening());
    }
    if (!m_activeAssistantCaptionEpoch) {
        m_audio->markAssistantTurnComplete();
        commitTurnUsage();
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    } else {
        if (m_assistantCaptionTimeline.epoch() == m_activeAssistantCaptionEpoch &&
            !m_assistantCaptionTimeline.isInterrupted())
            m_assistantCaptionTimeline.markTurnComplete(*m_activeAssistantCaptionEpoch);
        m_audio->markAssistantTurnComplete();
        commitTurnUsage();
        if (!m_assistantCaptionHasAudio) interruptAssistantCaption();
    }
    m_wasInterrupted = false;
    m_serverAssistantTurnActive = false;
    const double now = uptimeSeconds();
    const bool tailForEpoch = m_toolExecutionTail && m_toolExecutionTail->authorityEpoch == m_userIntentEpoch;
    if (m_locallyWitnessedAuthorityEpoch == m_userIntentEpoch && m_latestUserIntentIsFinal &&
        !m_finalUserAuthorityText.trimmed().isEmpty() && !tailForEpoch &&
        m_untrustedToolContextEpoch != m_userIntentEpoch && m_providerEchoSuspectEpoch != m_userIntentEpoch) {
        m_pendingProviderToolContinuation =
            PendingProviderToolContinuation{m_finalUserAuthorityText, m_userIntentEpoch, now};
        qCInfo(lcVoiceTurns).noquote() << QStringLiteral(
                                              "retained one-shot final authority for delayed provider tool (epoch=%1)")
                                              .arg(m_userIntentEpoch);
    } else {
        m_pendingProviderToolContinuation.reset();
    }
    m_latestUserIntentText.clear();
    m_latestUserIntentIsFinal = false;
    m_finalUserAuthorityText.clear();
    m_locallyWitnessedAuthorityText.clear();
    m_completedUserIntentEpoch = m_userIntentEpoch;
    m_completedProviderTranscriptIngressEpoch =
        ToolDispatchAuthorityPolicy::providerTranscriptIngressOwnerAtTurnComplete(
            m_completedProviderTranscriptIngressEpoch,
            m_providerTranscriptEvidence.retainedIngressEpochAtTurnComplete(m_userIntentEpoch), m_userIntentEpoch);
    if (m_settledProviderMediaEvidenceEpoch == m_userIntentEpoch) {
        m_completedProviderTranscriptIngressEpoch.reset();
        if (m_toolBoundaryAwaitingInputTranscriptEpoch == m_userIntentEpoch)
            m_toolBoundaryAwaitingInputTranscriptEpoch.reset();
        flushPendingUserTranscript();
        m_settledProviderMediaEvidenceEpoch.reset();
    }
    m_localUserIntentActive = false;
    if (ownedWorkOrToolsBusy() || m_pendingProviderToolContinuation) {
        if (!ownedWorkOrToolsBusy() && m_pendingProviderToolContinuation)
            scheduleMetricSettlementAfterContinuationWindow();
    } else {
        finishRequestMetric(settledMetricOutcome());
    }
    scheduleInteractionDuckingRestore();
}

std::optional<VoiceSession::PendingProviderToolContinuation> VoiceSession::validPendingProviderToolContinuation() {
    if (!m_pendingProviderToolContinuation) return std::nullopt;
    const auto& continuation = *m_pendingProviderToolContinuation;
    const quint64 epoch = continuation.authorityEpoch;
    const double now = uptimeSeconds();
    const bool valid = epoch == m_userIntentEpoch && !continuation.text.trimmed().isEmpty() &&
                       !(m_toolExecutionTail && m_toolExecutionTail->authorityEpoch == epoch) &&
                       m_untrustedToolContextEpoch != epoch && m_providerEchoSuspectEpoch != epoch &&
                       now >= continuation.completedAtUptime && now <= continuation.completedAtUptime + 6.0;
    if (!valid) {
        m_pendingProviderToolContinuation.reset();
        return std::nullopt;
    }
    return continuation;
}

void VoiceSession::scheduleMetricSettlementAfterContinuationWindow() {
    if (!m_metricRequestID) return;
    const qint64 generation = m_sessionGeneration;
    const quint64 epoch = m_userIntentEpoch;
    const QString requestID = *m_metricRequestID;
    const std::stop_token stop = m_metricSettlementTask.start();
    VoiceSessionTasks::runAfter(m_clock, VoiceSessionTasks::seconds(6.1), stop,
                                [self = QPointer(this), generation, epoch, requestID] {
                                    if (!self || !self->m_isActive || self->m_sessionGeneration != generation ||
                                        self->m_userIntentEpoch != epoch || self->m_metricRequestID != requestID ||
                                        self->m_completedUserIntentEpoch != epoch)
                                        return;
                                    if (!self->ownedWorkOrToolsBusy() && !self->validPendingProviderToolContinuation())
                                        self->finishRequestMetric(self->settledMetricOutcome());
                                });
}

void VoiceSession::commitTurnUsage() {
    if (!m_pendingTurnUsage) return;
    if (m_services.usage && !m_privacyPurgeInProgress) m_services.usage->recordTurnUsage(*m_pendingTurnUsage);
    m_pendingTurnUsage.reset();
}

void VoiceSession::finishRequestMetric(RequestMetricOutcome outcome) {
    m_metricSettlementTask.cancel();
    if (!m_metricRequestID) return;
    if (m_isTextOnlySession && m_typedTurnPresenter) {
        RequestMetricOutcome settled = outcome;
        if (m_typedTurnPresenter->hasVerifiedToolGoal() && outcome != RequestMetricOutcome::cancelled &&
            outcome != RequestMetricOutcome::superseded)
            settled = RequestMetricOutcome::completed;
        m_typedTurnPresenter->settleToolFeedback(rawValue(settled));
    }
    if (m_services.requestMetrics) m_services.requestMetrics->finish(*m_metricRequestID, outcome, uptimeSeconds());
    if (m_services.traces && m_activeVoiceActionTraceID &&
        m_activeVoiceActionTraceID->toString(QUuid::WithoutBraces).toUpper() == *m_metricRequestID) {
        VoiceActionTraceOutcome traced = VoiceActionTraceOutcome::failed;
        switch (outcome) {
        case RequestMetricOutcome::completed: traced = VoiceActionTraceOutcome::verified; break;
        case RequestMetricOutcome::failed: traced = VoiceActionTraceOutcome::failed; break;
        case RequestMetricOutcome::unverified: traced = VoiceActionTraceOutcome::pending; break;
        case RequestMetricOutcome::needsUser: traced = VoiceActionTraceOutcome::needsUser; break;
        case RequestMetricOutcome::cancelled: traced = VoiceActionTraceOutcome::cancelled; break;
        case RequestMetricOutcome::superseded: traced = VoiceActionTraceOutcome::superseded; break;
        }
        m_services.traces->finish(m_activeVoiceActionTraceID, traced);
    }
    m_metricRequestID.reset();
    notifyTypedSubmissionGate();
}

}  // namespace qm
