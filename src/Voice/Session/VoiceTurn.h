#pragma once

#include <array>
#include <optional>

#include <QSet>
#include <QString>
#include <QUuid>

#include "DispatchAuthority/Authority/ProviderToolSpeechLifecyclePolicy.h"
#include "DispatchAuthority/Authority/ProviderTranscriptEvidenceAccumulator.h"
#include "Voice/Session/LocalReplySuppression.h"

namespace qm {

// The user's final words of a finished turn, kept a few seconds for a tool call the
// model sends only after its turn ended.
struct PendingProviderToolContinuation {
    QString text;
    quint64 authorityEpoch = 0;
    double completedAtUptime = 0;
    // Late reads already ran on these words; their tail and what they read stay the turn's,
    // and the effect after them is judged under that content, as within the turn.
    bool carriedLateReads = false;
};

// The tool calls of one turn still being answered.
struct ToolExecutionTail {
    quint64 authorityEpoch = 0;
    QSet<QString> callIDs;
    // The batch's task in the tool calls' registry; a later batch of the turn waits for it.
    QUuid taskID;
};

// What the voice session knows of the user's current turn (user-intent epoch): the
// words that authorise tools, where they came from, the trace and request metric.
// Every change is one of the named events below, so each place that changes the words
// which authorise a tool is named for what the user did.
// A new turn replaces the whole value (`next()`); a new session starts from `{}`.
// Main thread only.
class VoiceTurn {
public:
    // The families of the model's own tool calls; the local fast paths leave a turn
    // in which the model called one to the model.
    enum class ProviderEffect { terminalPrompt, terminalSurface, app, nonTerminal };

    quint64 epoch() const { return m_epoch; }
    // The epoch the user's words of the current request opened; the model's own boundaries
    // open epochs of the same request.
    quint64 requestEpoch() const { return m_requestEpoch; }
    void openRequest() { m_requestEpoch = m_epoch; }

    const QString& latestUserIntentText() const { return m_latestUserIntentText; }
    bool latestUserIntentIsFinal() const { return m_latestUserIntentIsFinal; }
    const QString& finalUserAuthorityText() const { return m_finalUserAuthorityText; }
    std::optional<quint64> provisionalFinalAuthorityEpoch() const { return m_provisionalFinalAuthorityEpoch; }
    const QString& provisionalFinalAuthorityText() const { return m_provisionalFinalAuthorityText; }
    const QString& locallyWitnessedAuthorityText() const { return m_locallyWitnessedAuthorityText; }
    quint64 locallyWitnessedAuthorityEpoch() const { return m_locallyWitnessedAuthorityEpoch; }
    std::optional<qint64> locallyWitnessedAuthoritySegment() const { return m_locallyWitnessedAuthoritySegment; }
    // The recogniser's segment the turn's utterance began in: with the witnessed words'
    // segment, the stretch of audio the user said this turn in.
    std::optional<qint64> utteranceFirstSegment() const { return m_utteranceFirstSegment; }
    bool localUserIntentActive() const { return m_localUserIntentActive; }

    const ProviderTranscriptEvidenceAccumulator& providerTranscriptEvidence() const {
        return m_providerTranscriptEvidence;
    }
    std::optional<quint64> settledProviderMediaEvidenceEpoch() const { return m_settledProviderMediaEvidenceEpoch; }
    std::optional<quint64> providerCaptionOverrideEpoch() const { return m_providerCaptionOverrideEpoch; }
    std::optional<quint64> providerEchoSuspectEpoch() const { return m_providerEchoSuspectEpoch; }
    std::optional<quint64> untrustedToolContextEpoch() const { return m_untrustedToolContextEpoch; }
    std::optional<quint64> recordedReferenceUserTurnEpoch() const { return m_recordedReferenceUserTurnEpoch; }
    std::optional<quint64> locallyWitnessedAwaitingInputTranscriptEpoch() const {
        return m_locallyWitnessedAwaitingInputTranscriptEpoch;
    }
    std::optional<quint64> toolBoundaryAwaitingInputTranscriptEpoch() const {
        return m_toolBoundaryAwaitingInputTranscriptEpoch;
    }
    std::optional<quint64> completedUserIntentEpoch() const { return m_completedUserIntentEpoch; }
    std::optional<quint64> completedProviderTranscriptIngressEpoch() const {
        return m_completedProviderTranscriptIngressEpoch;
    }
    const std::optional<PendingProviderToolContinuation>& pendingProviderToolContinuation() const {
        return m_pendingProviderToolContinuation;
    }
    const std::optional<ProviderToolSpeechLifecyclePolicy::Phase>& providerToolSpeechPhase() const {
        return m_providerToolSpeechPhase;
    }
    const std::optional<ToolExecutionTail>& toolExecutionTail() const { return m_toolExecutionTail; }
    // True while the tool calls of `authorityEpoch` are still being answered.
    bool hasToolExecutionTail(quint64 authorityEpoch) const {
        return m_toolExecutionTail && m_toolExecutionTail->authorityEpoch == authorityEpoch;
    }
    std::optional<quint64> providerEffectEpoch(ProviderEffect effect) const;
    std::optional<quint64> localReceiptAssistantSuppressionTailEpoch() const {
        return m_localReceiptAssistantSuppressionTailEpoch;
    }
    // A local receipt was spoken in this turn; the model's reply to its tools is not voiced.
    bool localReceiptSpoken() const { return m_localSpokenReceiptEpoch == m_epoch; }
    std::optional<quint64> localSpokenReceiptEpoch() const { return m_localSpokenReceiptEpoch; }
    // A local answer of `family` told the user in this turn: the model's reply is not voiced.
    bool replySuppressed(LocalReplySuppression family) const { return suppressionEpoch(family) == m_epoch; }
    // Any family's local answer told the user in this turn.
    bool anyReplySuppressed() const;
    std::optional<quint64> suppressionEpoch(LocalReplySuppression family) const {
        return m_replySuppressionEpochs[static_cast<int>(family)];
    }

    const std::optional<QUuid>& activeVoiceActionTraceID() const { return m_activeVoiceActionTraceID; }
    std::optional<quint64> activeVoiceActionTraceEpoch() const { return m_activeVoiceActionTraceEpoch; }
    // The trace of the current turn; none when the active trace belongs to an earlier one.
    std::optional<QUuid> currentTurnTraceID() const {
        return m_activeVoiceActionTraceEpoch == m_epoch ? m_activeVoiceActionTraceID : std::nullopt;
    }
    const std::optional<QString>& metricRequestID() const { return m_metricRequestID; }
    bool metricNeedsUser() const { return m_metricNeedsUser; }
    bool metricFailed() const { return m_metricFailed; }

    // The value for the following turn. The latest words and the marks made against
    // an epoch carry over until the new turn's own replace them; the request metric
    // carries over until its outcome is settled. Everything else starts empty.
    VoiceTurn next() const;
    // Forgets the words that could still authorise a tool, for a session that ends.
    void forgetUserWords();

    // The user's own words. Only these change what may authorise a tool.

    // The user sent typed `text`: final at once and witnessed here, with no recogniser
    // segment behind it.
    void commitTypedWords(const QString& text);
    // The words that confirmed the user's barge-in over the assistant: final, heard in
    // the recogniser's open `segment`.
    void commitBargeInWords(const QString& words, std::optional<qint64> segment);
    // Final words witnessed in this turn: a finished local utterance, or the words a
    // running local delivery claimed for the turn it opens.
    void witnessFinalUserWords(const QString& text);
    // The local recogniser's words so far. A final segment settles the words that
    // authorise, but the utterance stays open until its sequence ends.
    void witnessLocalWords(const QString& utterance, bool segmentFinal);
    // A local utterance opens the turn in `segment`: earlier final words no longer speak for it.
    void beginLocalUtterance(qint64 segment);
    // The current local utterance goes on in a later `segment`.
    void continueLocalUtterance(qint64 segment);
    // The provider's transcript opens the turn; the recogniser's open `segment`, if any, belongs to it.
    void beginProviderUtterance(std::optional<qint64> segment);
    // The provider's transcript so far (`pending`) stands for the latest words unless
    // final or locally witnessed words of the turn already do.
    void hearProviderWords(const QString& pending);
    // The provider's transcript of the turn a tool call or the assistant's audio opened.
    void carryProviderWords(const QString& transcript, double uptime);
    // The assistant's audio answered the latest words, so they are the user's final words.
    void closeUserWordsByAssistantAudio();
    // The recogniser closed the witnessed words' segment as `segment`.
    void closeLocalSegment(qint64 segment);
    // A tool boundary closed the recogniser's segment as `segment`; the user's utterance
    // is held open for its final words.
    void holdLocalSegmentAtToolBoundary(qint64 segment);
    // The user is no longer speaking to the local recogniser.
    void endLocalUserIntent();
    // `text` stands as the turn's final words for confirmations asked before it was final.
    void holdProvisionalFinalWords(const QString& text);
    // The model finished its turn: the final words are kept a few seconds for a late tool
    // call when nothing else spoke in the turn, and the rest are forgotten. True when the
    // provider's media evidence settled the turn, so its pending transcript is due.
    bool completeUserIntent(double uptime);

    // The provider's transcript and what waits on it.
    void hearProviderTranscript(const QString& fragment, double uptime);
    // The provider's transcript arrived after the turn completed and belongs to it.
    void acceptLateInputTranscript();
    // The awaited provider transcript of the current turn arrived.
    void clearInputTranscriptWaits();
    // Locally witnessed words wait for the provider's transcript unless it already arrived.
    void awaitInputTranscriptForWitnessedWords();
    void awaitInputTranscriptAtToolBoundary();
    void markProviderCaptionOverride();
    // The provider's transcript echoes the assistant's own speech.
    void markProviderEchoSuspect();
    void beginMediaEvidenceWait();
    // Closes one media-evidence wait of `authorityEpoch`. True when the completed turn's
    // pending transcript is due now that the evidence settled.
    bool finishMediaEvidenceWait(quint64 authorityEpoch);

    // The model's tool calls.
    void markUntrustedToolContext(quint64 authorityEpoch);
    void markProviderEffect(ProviderEffect effect, quint64 authorityEpoch);
    void markLocalReceiptAssistantSuppressionTail();
    void clearLocalReceiptAssistantSuppressionTail() { m_localReceiptAssistantSuppressionTailEpoch.reset(); }
    void markLocalReceiptSpoken() { m_localSpokenReceiptEpoch = m_epoch; }
    // Silences the model's reply of this turn for a local answer of `family`.
    void suppressReply(LocalReplySuppression family) { m_replySuppressionEpochs[static_cast<int>(family)] = m_epoch; }
    void clearReplySuppression(LocalReplySuppression family) {
        m_replySuppressionEpochs[static_cast<int>(family)].reset();
    }
    void markReferenceUserTurnRecorded();
    void beginToolExecutionTail(ToolExecutionTail tail);
    void endToolExecutionTail();
    void enterProviderToolSpeechPhase(ProviderToolSpeechLifecyclePolicy::Phase phase);
    void leaveProviderToolSpeechPhase();
    void dropProviderToolContinuation();
    // A late batch that only read: the words stay for the effect they ask for.
    void keepProviderToolContinuationPastReads();

    // The trace and the request metric of the user's request.
    void beginVoiceActionTrace(const QUuid& id);
    void endVoiceActionTrace();
    void beginRequestMetric(const QString& requestID);
    void noteMetricNeedsUser();
    void noteMetricFailed();
    void endRequestMetric();

private:
    quint64 m_epoch = 0;
    quint64 m_requestEpoch = 0;

    QString m_latestUserIntentText;
    bool m_latestUserIntentIsFinal = false;
    QString m_finalUserAuthorityText;
    std::optional<quint64> m_provisionalFinalAuthorityEpoch;
    QString m_provisionalFinalAuthorityText;
    QString m_locallyWitnessedAuthorityText;
    quint64 m_locallyWitnessedAuthorityEpoch = 0;
    std::optional<qint64> m_locallyWitnessedAuthoritySegment;
    std::optional<qint64> m_utteranceFirstSegment;
    bool m_localUserIntentActive = false;

    ProviderTranscriptEvidenceAccumulator m_providerTranscriptEvidence;
    std::optional<quint64> m_settledProviderMediaEvidenceEpoch;
    std::optional<quint64> m_providerCaptionOverrideEpoch;
    std::optional<quint64> m_providerEchoSuspectEpoch;
    std::optional<quint64> m_untrustedToolContextEpoch;
    std::optional<quint64> m_recordedReferenceUserTurnEpoch;
    std::optional<quint64> m_locallyWitnessedAwaitingInputTranscriptEpoch;
    std::optional<quint64> m_toolBoundaryAwaitingInputTranscriptEpoch;
    std::optional<quint64> m_completedUserIntentEpoch;
    std::optional<quint64> m_completedProviderTranscriptIngressEpoch;
    std::optional<PendingProviderToolContinuation> m_pendingProviderToolContinuation;
    std::optional<ProviderToolSpeechLifecyclePolicy::Phase> m_providerToolSpeechPhase;
    std::optional<ToolExecutionTail> m_toolExecutionTail;
    std::optional<quint64> m_providerTerminalPromptEpoch;
    std::optional<quint64> m_providerTerminalSurfaceEffectEpoch;
    std::optional<quint64> m_providerAppEffectEpoch;
    std::optional<quint64> m_providerNonTerminalEffectEpoch;
    std::optional<quint64> m_localReceiptAssistantSuppressionTailEpoch;
    std::optional<quint64> m_localSpokenReceiptEpoch;
    std::array<std::optional<quint64>, kLocalReplySuppressionCount> m_replySuppressionEpochs{};

    std::optional<QUuid> m_activeVoiceActionTraceID;
    std::optional<quint64> m_activeVoiceActionTraceEpoch;
    std::optional<QString> m_metricRequestID;
    bool m_metricNeedsUser = false;
    bool m_metricFailed = false;
};

}  // namespace qm
