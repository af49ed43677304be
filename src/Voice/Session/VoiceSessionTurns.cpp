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
        m_turn.providerEchoSuspectEpoch != m_turn.epoch) {
        m_turn.providerEchoSuspectEpoch = m_turn.epoch;
        qCInfo(lcVoiceTurns).noquote()
            << QStringLiteral("provider transcript marked echo-suspect for epoch %1").arg(m_turn.epoch);
    }
    beginInteractionDucking();
    const quint64 epoch = m_turn.epoch;
    if (m_turn.completedUserIntentEpoch == epoch &&
        (m_turn.completedProviderTranscriptIngressEpoch == epoch ||
         (m_pendingUserTranscript.isEmpty() && (m_turn.toolBoundaryAwaitingInputTranscriptEpoch == epoch ||
                                                m_turn.locallyWitnessedAwaitingInputTranscriptEpoch == epoch)))) {
        m_turn.completedProviderTranscriptIngressEpoch = epoch;
        if (m_turn.toolBoundaryAwaitingInputTranscriptEpoch == epoch)
            m_turn.toolBoundaryAwaitingInputTranscriptEpoch.reset();
        if (m_turn.locallyWitnessedAwaitingInputTranscriptEpoch == epoch)
            m_turn.locallyWitnessedAwaitingInputTranscriptEpoch.reset();
        if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
        m_turn.providerTranscriptEvidence.append(fragment, epoch, uptimeSeconds());
        replaceUserCaptionWithProviderTranscriptIfAvailable(true);
        m_turn.localUserIntentActive = false;
        return;
    }
    if (m_activeAssistantCaptionEpoch && m_assistantCaptionTimeline.isPlaybackDrained())
        finalizeAssistantCaption(*m_activeAssistantCaptionEpoch);
    if (m_pendingUserTranscript.isEmpty()) {
        m_assistantTranscriptIngress.markUserBoundary();
        if (!m_turn.localUserIntentActive && m_turn.toolBoundaryAwaitingInputTranscriptEpoch != m_turn.epoch &&
            m_turn.locallyWitnessedAwaitingInputTranscriptEpoch != m_turn.epoch) {
            advanceUserIntentEpoch();
            beginVoiceActionTrace(VoiceActionTraceSource::providerTranscript);
            m_turn.finalUserAuthorityText.clear();
            m_turn.locallyWitnessedAuthoritySegment = recognizerOpenSegment();
        }
        if (m_turn.toolBoundaryAwaitingInputTranscriptEpoch == m_turn.epoch)
            m_turn.toolBoundaryAwaitingInputTranscriptEpoch.reset();
        if (m_turn.locallyWitnessedAwaitingInputTranscriptEpoch == m_turn.epoch)
            m_turn.locallyWitnessedAwaitingInputTranscriptEpoch.reset();
    }
    if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
    if (!m_usingLocalCaptions)
        userCaptionPresenter().present(m_pendingUserTranscript, m_turn.epoch, true,
                                       VoiceUserCaptionPresenter::Source::live);
    m_turn.providerTranscriptEvidence.append(fragment, m_turn.epoch, uptimeSeconds());
    if (m_services.traces)
        m_services.traces->mark(
            m_turn.activeVoiceActionTraceEpoch == m_turn.epoch ? m_turn.activeVoiceActionTraceID : std::nullopt,
            VoiceActionTraceStage::localPartialAvailable);
    replaceUserCaptionWithProviderTranscriptIfAvailable(false);
    if (!m_turn.finalUserAuthorityText.isEmpty()) {
        m_turn.latestUserIntentText = m_turn.finalUserAuthorityText;
        m_turn.latestUserIntentIsFinal = true;
    } else if (m_turn.locallyWitnessedAuthorityEpoch == m_turn.epoch &&
               !m_turn.locallyWitnessedAuthorityText.isEmpty()) {
        m_turn.latestUserIntentText = m_turn.locallyWitnessedAuthorityText;
        m_turn.latestUserIntentIsFinal = false;
    } else {
        m_turn.latestUserIntentText = m_pendingUserTranscript;
        m_turn.latestUserIntentIsFinal = false;
    }
    m_turn.localUserIntentActive = false;
}

void VoiceSession::replaceUserCaptionWithProviderTranscriptIfAvailable(bool mayBelongToFinalizedLine) {
    if (!m_usingLocalCaptions) return;
    const QString text = m_turn.providerTranscriptEvidence.currentText(m_turn.epoch).trimmed();
    if (text.isEmpty()) return;
    m_turn.providerCaptionOverrideEpoch = m_turn.epoch;
    userCaptionPresenter().present(text, m_turn.epoch, !mayBelongToFinalizedLine,
                                   VoiceUserCaptionPresenter::Source::providerOverride);
}

void VoiceSession::beginEpochProvenByNewAssistantAudio() {
    QString carry;
    if (m_turn.completedProviderTranscriptIngressEpoch == m_turn.epoch) carry = m_pendingUserTranscript;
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
    advanceUserIntentEpoch();
    if (!carry.isEmpty()) {
        m_pendingUserTranscript += carry;
        m_turn.providerTranscriptEvidence.append(carry, m_turn.epoch, uptimeSeconds());
        m_turn.latestUserIntentText = carry;
        m_turn.latestUserIntentIsFinal = false;
        m_turn.localUserIntentActive = false;
        if (!m_usingLocalCaptions)
            userCaptionPresenter().present(carry, m_turn.epoch, true, VoiceUserCaptionPresenter::Source::live);
    }
}

void VoiceSession::appendUserTranscript(const QString& text) {
    if (!text.isEmpty()) m_pendingUserTranscript += text;
}

void VoiceSession::persistUserTranscript(const QString& text, bool isFinal, bool providerTranscription) {
    const QString trimmed = text.trimmed();
    if (m_privacyPurgeInProgress || trimmed.isEmpty()) return;
    if (!m_userTranscriptRecord || m_userTranscriptRecord->epoch != m_turn.epoch)
        m_userTranscriptRecord = UserTranscriptRecord{m_turn.epoch, QUuid::createUuid(), {}, {}, {}};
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
    const QString provider = m_turn.providerTranscriptEvidence.currentText(m_turn.epoch).trimmed();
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
    if (m_turn.metricNeedsUser) return RequestMetricOutcome::needsUser;
    if (m_turn.metricFailed) return RequestMetricOutcome::failed;
    return RequestMetricOutcome::unverified;
}

void VoiceSession::handleAssistantTurnComplete() {
    if (!m_isTextOnlySession && m_localSpeechFinalSequence.epoch == m_turn.epoch &&
        !m_turn.locallyWitnessedAuthorityText.isEmpty() && !m_turn.latestUserIntentIsFinal &&
        m_turn.locallyWitnessedAuthoritySegment && recognizerOpenSegment() == m_turn.locallyWitnessedAuthoritySegment &&
        !m_providerTurnBoundarySpeechSegments.contains(*m_turn.locallyWitnessedAuthoritySegment)) {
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
    const bool tailForEpoch = m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == m_turn.epoch;
    if (m_turn.locallyWitnessedAuthorityEpoch == m_turn.epoch && m_turn.latestUserIntentIsFinal &&
        !m_turn.finalUserAuthorityText.trimmed().isEmpty() && !tailForEpoch &&
        m_turn.untrustedToolContextEpoch != m_turn.epoch && m_turn.providerEchoSuspectEpoch != m_turn.epoch) {
        m_turn.pendingProviderToolContinuation =
            PendingProviderToolContinuation{m_turn.finalUserAuthorityText, m_turn.epoch, now};
        qCInfo(lcVoiceTurns).noquote() << QStringLiteral(
                                              "retained one-shot final authority for delayed provider tool (epoch=%1)")
                                              .arg(m_turn.epoch);
    } else {
        m_turn.pendingProviderToolContinuation.reset();
    }
    m_turn.latestUserIntentText.clear();
    m_turn.latestUserIntentIsFinal = false;
    m_turn.finalUserAuthorityText.clear();
    m_turn.locallyWitnessedAuthorityText.clear();
    m_turn.completedUserIntentEpoch = m_turn.epoch;
    m_turn.completedProviderTranscriptIngressEpoch =
        ToolDispatchAuthorityPolicy::providerTranscriptIngressOwnerAtTurnComplete(
            m_turn.completedProviderTranscriptIngressEpoch,
            m_turn.providerTranscriptEvidence.retainedIngressEpochAtTurnComplete(m_turn.epoch), m_turn.epoch);
    if (m_turn.settledProviderMediaEvidenceEpoch == m_turn.epoch) {
        m_turn.completedProviderTranscriptIngressEpoch.reset();
        if (m_turn.toolBoundaryAwaitingInputTranscriptEpoch == m_turn.epoch)
            m_turn.toolBoundaryAwaitingInputTranscriptEpoch.reset();
        flushPendingUserTranscript();
        m_turn.settledProviderMediaEvidenceEpoch.reset();
    }
    m_turn.localUserIntentActive = false;
    if (ownedWorkOrToolsBusy() || m_turn.pendingProviderToolContinuation) {
        if (!ownedWorkOrToolsBusy() && m_turn.pendingProviderToolContinuation)
            scheduleMetricSettlementAfterContinuationWindow();
    } else {
        finishRequestMetric(settledMetricOutcome());
    }
    scheduleInteractionDuckingRestore();
}

std::optional<PendingProviderToolContinuation> VoiceSession::validPendingProviderToolContinuation() {
    if (!m_turn.pendingProviderToolContinuation) return std::nullopt;
    const auto& continuation = *m_turn.pendingProviderToolContinuation;
    const quint64 epoch = continuation.authorityEpoch;
    const double now = uptimeSeconds();
    const bool valid = epoch == m_turn.epoch && !continuation.text.trimmed().isEmpty() &&
                       !(m_turn.toolExecutionTail && m_turn.toolExecutionTail->authorityEpoch == epoch) &&
                       m_turn.untrustedToolContextEpoch != epoch && m_turn.providerEchoSuspectEpoch != epoch &&
                       now >= continuation.completedAtUptime && now <= continuation.completedAtUptime + 6.0;
    if (!valid) {
        m_turn.pendingProviderToolContinuation.reset();
        return std::nullopt;
    }
    return continuation;
}

void VoiceSession::scheduleMetricSettlementAfterContinuationWindow() {
    if (!m_turn.metricRequestID) return;
    const qint64 generation = m_sessionGeneration;
    const quint64 epoch = m_turn.epoch;
    const QString requestID = *m_turn.metricRequestID;
    const std::stop_token stop = m_metricSettlementTask.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(6.1), stop, [self = QPointer(this), generation, epoch, requestID] {
            if (!self || !self->m_isActive || self->m_sessionGeneration != generation || self->m_turn.epoch != epoch ||
                self->m_turn.metricRequestID != requestID || self->m_turn.completedUserIntentEpoch != epoch)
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
    if (!m_turn.metricRequestID) return;
    if (m_isTextOnlySession && m_typedTurnPresenter) {
        RequestMetricOutcome settled = outcome;
        if (m_typedTurnPresenter->hasVerifiedToolGoal() && outcome != RequestMetricOutcome::cancelled &&
            outcome != RequestMetricOutcome::superseded)
            settled = RequestMetricOutcome::completed;
        m_typedTurnPresenter->settleToolFeedback(rawValue(settled));
    }
    if (m_services.requestMetrics) m_services.requestMetrics->finish(*m_turn.metricRequestID, outcome, uptimeSeconds());
    if (m_services.traces && m_turn.activeVoiceActionTraceID &&
        m_turn.activeVoiceActionTraceID->toString(QUuid::WithoutBraces).toUpper() == *m_turn.metricRequestID) {
        VoiceActionTraceOutcome traced = VoiceActionTraceOutcome::failed;
        switch (outcome) {
        case RequestMetricOutcome::completed: traced = VoiceActionTraceOutcome::verified; break;
        case RequestMetricOutcome::failed: traced = VoiceActionTraceOutcome::failed; break;
        case RequestMetricOutcome::unverified: traced = VoiceActionTraceOutcome::pending; break;
        case RequestMetricOutcome::needsUser: traced = VoiceActionTraceOutcome::needsUser; break;
        case RequestMetricOutcome::cancelled: traced = VoiceActionTraceOutcome::cancelled; break;
        case RequestMetricOutcome::superseded: traced = VoiceActionTraceOutcome::superseded; break;
        }
        m_services.traces->finish(m_turn.activeVoiceActionTraceID, traced);
    }
    m_turn.metricRequestID.reset();
    notifyTypedSubmissionGate();
}

}  // namespace qm
