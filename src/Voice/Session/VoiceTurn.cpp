#include "Voice/Session/VoiceTurn.h"

#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"

namespace qm {

std::optional<quint64> VoiceTurn::providerEffectEpoch(ProviderEffect effect) const {
    switch (effect) {
    case ProviderEffect::terminalPrompt: return m_providerTerminalPromptEpoch;
    case ProviderEffect::terminalSurface: return m_providerTerminalSurfaceEffectEpoch;
    case ProviderEffect::app: return m_providerAppEffectEpoch;
    case ProviderEffect::nonTerminal: return m_providerNonTerminalEffectEpoch;
    }
    return std::nullopt;
}

VoiceTurn VoiceTurn::next() const {
    VoiceTurn turn;
    turn.m_epoch = m_epoch + 1;
    turn.m_requestEpoch = m_requestEpoch;
    turn.m_providerTranscriptEvidence.epoch = turn.m_epoch;
    turn.m_latestUserIntentText = m_latestUserIntentText;
    turn.m_latestUserIntentIsFinal = m_latestUserIntentIsFinal;
    turn.m_finalUserAuthorityText = m_finalUserAuthorityText;
    turn.m_locallyWitnessedAuthorityText = m_locallyWitnessedAuthorityText;
    turn.m_locallyWitnessedAuthorityEpoch = m_locallyWitnessedAuthorityEpoch;
    turn.m_localUserIntentActive = m_localUserIntentActive;
    turn.m_providerEchoSuspectEpoch = m_providerEchoSuspectEpoch;
    turn.m_untrustedToolContextEpoch = m_untrustedToolContextEpoch;
    turn.m_recordedReferenceUserTurnEpoch = m_recordedReferenceUserTurnEpoch;
    turn.m_metricRequestID = m_metricRequestID;
    turn.m_metricNeedsUser = m_metricNeedsUser;
    turn.m_metricFailed = m_metricFailed;
    return turn;
}

void VoiceTurn::forgetUserWords() {
    m_latestUserIntentText.clear();
    m_latestUserIntentIsFinal = false;
    m_finalUserAuthorityText.clear();
    m_pendingProviderToolContinuation.reset();
    m_provisionalFinalAuthorityEpoch.reset();
    m_provisionalFinalAuthorityText.clear();
    m_locallyWitnessedAuthorityText.clear();
    m_locallyWitnessedAuthorityEpoch = 0;
    m_providerToolSpeechPhase.reset();
    m_providerEchoSuspectEpoch.reset();
}

void VoiceTurn::commitTypedWords(const QString& text) {
    m_localUserIntentActive = true;
    witnessFinalUserWords(text);
    m_locallyWitnessedAuthoritySegment.reset();
}

void VoiceTurn::commitBargeInWords(const QString& words, std::optional<qint64> segment) {
    m_localUserIntentActive = false;
    witnessFinalUserWords(words);
    m_locallyWitnessedAuthoritySegment = segment;
    m_utteranceFirstSegment = segment;
}

void VoiceTurn::witnessFinalUserWords(const QString& text) {
    m_latestUserIntentText = text;
    m_latestUserIntentIsFinal = true;
    m_finalUserAuthorityText = text;
    m_locallyWitnessedAuthorityText = text;
    m_locallyWitnessedAuthorityEpoch = m_epoch;
}

void VoiceTurn::witnessLocalWords(const QString& utterance, bool segmentFinal) {
    m_locallyWitnessedAuthorityText = utterance;
    m_locallyWitnessedAuthorityEpoch = m_epoch;
    m_latestUserIntentText = utterance;
    m_latestUserIntentIsFinal = false;
    if (segmentFinal) m_finalUserAuthorityText = utterance;
}

void VoiceTurn::beginLocalUtterance(qint64 segment) {
    m_localUserIntentActive = true;
    m_finalUserAuthorityText.clear();
    m_locallyWitnessedAuthoritySegment = segment;
    m_utteranceFirstSegment = segment;
}

void VoiceTurn::continueLocalUtterance(qint64 segment) {
    m_locallyWitnessedAuthoritySegment = segment;
    if (!m_utteranceFirstSegment) m_utteranceFirstSegment = segment;
}

void VoiceTurn::beginProviderUtterance(std::optional<qint64> segment) {
    m_finalUserAuthorityText.clear();
    m_locallyWitnessedAuthoritySegment = segment;
    m_utteranceFirstSegment = segment;
}

void VoiceTurn::hearProviderWords(const QString& pending) {
    if (!m_finalUserAuthorityText.isEmpty()) {
        m_latestUserIntentText = m_finalUserAuthorityText;
        m_latestUserIntentIsFinal = true;
    } else if (m_locallyWitnessedAuthorityEpoch == m_epoch && !m_locallyWitnessedAuthorityText.isEmpty()) {
        m_latestUserIntentText = m_locallyWitnessedAuthorityText;
        m_latestUserIntentIsFinal = false;
    } else {
        m_latestUserIntentText = pending;
        m_latestUserIntentIsFinal = false;
    }
    m_localUserIntentActive = false;
}

void VoiceTurn::carryProviderWords(const QString& transcript, double uptime) {
    m_providerTranscriptEvidence.append(transcript, m_epoch, uptime);
    m_latestUserIntentText = transcript;
    m_latestUserIntentIsFinal = false;
    m_localUserIntentActive = false;
}

void VoiceTurn::closeUserWordsByAssistantAudio() {
    m_latestUserIntentIsFinal = true;
    m_finalUserAuthorityText = m_latestUserIntentText;
}

void VoiceTurn::closeLocalSegment(qint64 segment) { m_locallyWitnessedAuthoritySegment = segment; }

void VoiceTurn::holdLocalSegmentAtToolBoundary(qint64 segment) {
    m_locallyWitnessedAuthoritySegment = segment;
    m_localUserIntentActive = true;
}

void VoiceTurn::endLocalUserIntent() { m_localUserIntentActive = false; }

void VoiceTurn::holdProvisionalFinalWords(const QString& text) {
    m_provisionalFinalAuthorityEpoch = m_epoch;
    m_provisionalFinalAuthorityText = text;
}

bool VoiceTurn::completeUserIntent(double uptime) {
    if (m_locallyWitnessedAuthorityEpoch == m_epoch && m_latestUserIntentIsFinal &&
        !m_finalUserAuthorityText.trimmed().isEmpty() && !hasToolExecutionTail(m_epoch) &&
        m_untrustedToolContextEpoch != m_epoch && m_providerEchoSuspectEpoch != m_epoch)
        m_pendingProviderToolContinuation = PendingProviderToolContinuation{m_finalUserAuthorityText, m_epoch, uptime};
    else
        m_pendingProviderToolContinuation.reset();
    m_latestUserIntentText.clear();
    m_latestUserIntentIsFinal = false;
    m_finalUserAuthorityText.clear();
    m_locallyWitnessedAuthorityText.clear();
    m_completedUserIntentEpoch = m_epoch;
    m_completedProviderTranscriptIngressEpoch =
        ToolDispatchAuthorityPolicy::providerTranscriptIngressOwnerAtTurnComplete(
            m_completedProviderTranscriptIngressEpoch,
            m_providerTranscriptEvidence.retainedIngressEpochAtTurnComplete(m_epoch), m_epoch);
    bool transcriptDue = false;
    if (m_settledProviderMediaEvidenceEpoch == m_epoch) {
        m_completedProviderTranscriptIngressEpoch.reset();
        if (m_toolBoundaryAwaitingInputTranscriptEpoch == m_epoch) m_toolBoundaryAwaitingInputTranscriptEpoch.reset();
        m_settledProviderMediaEvidenceEpoch.reset();
        transcriptDue = true;
    }
    m_localUserIntentActive = false;
    return transcriptDue;
}

void VoiceTurn::hearProviderTranscript(const QString& fragment, double uptime) {
    m_providerTranscriptEvidence.append(fragment, m_epoch, uptime);
}

void VoiceTurn::acceptLateInputTranscript() {
    m_completedProviderTranscriptIngressEpoch = m_epoch;
    clearInputTranscriptWaits();
}

void VoiceTurn::clearInputTranscriptWaits() {
    if (m_toolBoundaryAwaitingInputTranscriptEpoch == m_epoch) m_toolBoundaryAwaitingInputTranscriptEpoch.reset();
    if (m_locallyWitnessedAwaitingInputTranscriptEpoch == m_epoch)
        m_locallyWitnessedAwaitingInputTranscriptEpoch.reset();
}

void VoiceTurn::awaitInputTranscriptForWitnessedWords() {
    if (m_providerTranscriptEvidence.epoch == m_epoch && !m_providerTranscriptEvidence.text.trimmed().isEmpty())
        m_locallyWitnessedAwaitingInputTranscriptEpoch.reset();
    else
        m_locallyWitnessedAwaitingInputTranscriptEpoch = m_epoch;
}

void VoiceTurn::awaitInputTranscriptAtToolBoundary() { m_toolBoundaryAwaitingInputTranscriptEpoch = m_epoch; }

void VoiceTurn::markProviderCaptionOverride() { m_providerCaptionOverrideEpoch = m_epoch; }

void VoiceTurn::markProviderEchoSuspect() { m_providerEchoSuspectEpoch = m_epoch; }

void VoiceTurn::beginMediaEvidenceWait() {
    m_settledProviderMediaEvidenceEpoch.reset();
    m_providerTranscriptEvidence.beginMediaEvidenceWait(m_epoch);
}

bool VoiceTurn::finishMediaEvidenceWait(quint64 authorityEpoch) {
    ProviderTranscriptEvidenceAccumulator& evidence = m_providerTranscriptEvidence;
    const QString text = evidence.epoch == authorityEpoch ? evidence.text.trimmed() : QString();
    if (evidence.mediaEvidenceAwaitEpoch != authorityEpoch || evidence.mediaEvidenceWaiterCount < 1) return false;
    evidence.finishMediaEvidenceWait(authorityEpoch);
    if (evidence.mediaEvidenceWaiterCount > 0 || text.isEmpty()) return false;
    if (m_completedProviderTranscriptIngressEpoch == authorityEpoch) m_completedProviderTranscriptIngressEpoch.reset();
    if (m_toolBoundaryAwaitingInputTranscriptEpoch == authorityEpoch)
        m_toolBoundaryAwaitingInputTranscriptEpoch.reset();
    if (m_completedUserIntentEpoch == authorityEpoch) {
        m_settledProviderMediaEvidenceEpoch.reset();
        return true;
    }
    m_settledProviderMediaEvidenceEpoch = authorityEpoch;
    return false;
}

void VoiceTurn::markUntrustedToolContext(quint64 authorityEpoch) { m_untrustedToolContextEpoch = authorityEpoch; }

void VoiceTurn::markProviderEffect(ProviderEffect effect, quint64 authorityEpoch) {
    switch (effect) {
    case ProviderEffect::terminalPrompt: m_providerTerminalPromptEpoch = authorityEpoch; break;
    case ProviderEffect::terminalSurface: m_providerTerminalSurfaceEffectEpoch = authorityEpoch; break;
    case ProviderEffect::app: m_providerAppEffectEpoch = authorityEpoch; break;
    case ProviderEffect::nonTerminal: m_providerNonTerminalEffectEpoch = authorityEpoch; break;
    }
}

bool VoiceTurn::anyReplySuppressed() const {
    for (const std::optional<quint64>& epoch : m_replySuppressionEpochs)
        if (epoch == m_epoch) return true;
    return false;
}

void VoiceTurn::markLocalReceiptAssistantSuppressionTail() { m_localReceiptAssistantSuppressionTailEpoch = m_epoch; }

void VoiceTurn::markReferenceUserTurnRecorded() { m_recordedReferenceUserTurnEpoch = m_epoch; }

void VoiceTurn::beginToolExecutionTail(ToolExecutionTail tail) { m_toolExecutionTail = std::move(tail); }

void VoiceTurn::endToolExecutionTail() { m_toolExecutionTail.reset(); }

void VoiceTurn::enterProviderToolSpeechPhase(ProviderToolSpeechLifecyclePolicy::Phase phase) {
    m_providerToolSpeechPhase = phase;
}

void VoiceTurn::leaveProviderToolSpeechPhase() { m_providerToolSpeechPhase.reset(); }

void VoiceTurn::dropProviderToolContinuation() { m_pendingProviderToolContinuation.reset(); }

void VoiceTurn::keepProviderToolContinuationPastReads() {
    if (m_pendingProviderToolContinuation) m_pendingProviderToolContinuation->carriedLateReads = true;
}

void VoiceTurn::beginVoiceActionTrace(const QUuid& id) {
    m_activeVoiceActionTraceID = id;
    m_activeVoiceActionTraceEpoch = m_epoch;
}

void VoiceTurn::endVoiceActionTrace() {
    m_activeVoiceActionTraceID.reset();
    m_activeVoiceActionTraceEpoch.reset();
}

void VoiceTurn::beginRequestMetric(const QString& requestID) {
    m_metricRequestID = requestID;
    m_metricNeedsUser = m_metricFailed = false;
}

void VoiceTurn::noteMetricNeedsUser() { m_metricNeedsUser = true; }

void VoiceTurn::noteMetricFailed() { m_metricFailed = true; }

void VoiceTurn::endRequestMetric() { m_metricRequestID.reset(); }

}  // namespace qm
