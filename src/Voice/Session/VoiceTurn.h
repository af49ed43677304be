#pragma once

#include <optional>

#include <QSet>
#include <QString>
#include <QUuid>

#include "DispatchAuthority/Authority/ProviderToolSpeechLifecyclePolicy.h"
#include "DispatchAuthority/Authority/ProviderTranscriptEvidenceAccumulator.h"

namespace qm {

// The user's final words of a finished turn, kept a few seconds for a tool call the
// model sends only after its turn ended.
struct PendingProviderToolContinuation {
    QString text;
    quint64 authorityEpoch = 0;
    double completedAtUptime = 0;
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
// A new turn replaces the whole value (`next()`); a new session starts from `{}`.
struct VoiceTurn {
    quint64 epoch = 0;

    QString latestUserIntentText;
    bool latestUserIntentIsFinal = false;
    QString finalUserAuthorityText;
    std::optional<quint64> provisionalFinalAuthorityEpoch;
    QString provisionalFinalAuthorityText;
    QString locallyWitnessedAuthorityText;
    quint64 locallyWitnessedAuthorityEpoch = 0;
    std::optional<qint64> locallyWitnessedAuthoritySegment;
    bool localUserIntentActive = false;

    ProviderTranscriptEvidenceAccumulator providerTranscriptEvidence;
    std::optional<quint64> settledProviderMediaEvidenceEpoch;
    std::optional<quint64> providerCaptionOverrideEpoch;
    std::optional<quint64> providerEchoSuspectEpoch;
    std::optional<quint64> untrustedToolContextEpoch;
    std::optional<quint64> recordedReferenceUserTurnEpoch;
    std::optional<quint64> locallyWitnessedAwaitingInputTranscriptEpoch;
    std::optional<quint64> toolBoundaryAwaitingInputTranscriptEpoch;
    std::optional<quint64> completedUserIntentEpoch;
    std::optional<quint64> completedProviderTranscriptIngressEpoch;
    std::optional<PendingProviderToolContinuation> pendingProviderToolContinuation;
    std::optional<ProviderToolSpeechLifecyclePolicy::Phase> providerToolSpeechPhase;
    std::optional<ToolExecutionTail> toolExecutionTail;
    // The turn in which the model itself called a tool of that family; the local fast
    // paths leave such a turn to the model.
    std::optional<quint64> providerTerminalPromptEpoch;
    std::optional<quint64> providerTerminalSurfaceEffectEpoch;
    std::optional<quint64> providerAppEffectEpoch;
    std::optional<quint64> providerNonTerminalEffectEpoch;
    std::optional<quint64> localReceiptAssistantSuppressionTailEpoch;

    std::optional<QUuid> activeVoiceActionTraceID;
    std::optional<quint64> activeVoiceActionTraceEpoch;
    std::optional<QString> metricRequestID;
    bool metricNeedsUser = false;
    bool metricFailed = false;

    // The value for the following turn. The latest words and the marks made against
    // an epoch carry over until the new turn's own replace them; the request metric
    // carries over until its outcome is settled. Everything else starts empty.
    VoiceTurn next() const;
    // Forgets the words that could still authorise a tool, for a session that ends.
    void forgetUserWords();
};

}  // namespace qm
