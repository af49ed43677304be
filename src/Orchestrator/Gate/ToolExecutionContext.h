#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace qm {

// Which trusted plan produced a call; the order is the stored ordinal.
enum class ToolSemanticAuthority {
    legacyLocalText,
    trustedFinalGeminiPlan,
    trustedFinalCognitionTerminalPlan,
    trustedFinalCognitionAppDeliveryPlan,
    trustedFinalCognitionScreenControlPlan,
    trustedFinalComputerUsePlan,
};

// What travels with every tool call into the gate and on to its handler: whose words
// authorise it, how final and trustworthy they are, and which conversation, call,
// session and turn it belongs to. A plain value, copied per call; any thread.
struct ToolExecutionContext {
    QString userIntent;
    QStringList recentUserIntents;
    bool authorityIsFinal = false;
    bool containsUntrustedContent = false;
    std::optional<QString> conversationID;
    std::optional<QString> callID;
    std::optional<int> sessionGeneration;
    std::optional<std::uint64_t> userIntentEpoch;
    // The epoch whose user words opened the request this call serves: the model's follow-up
    // turns of one request share it. None: the request opened at `userIntentEpoch`.
    std::optional<std::uint64_t> requestEpoch;
    std::optional<QUuid> voiceActionTraceID;
    bool authorizedMediaRetry = false;
    QStringList mediaAuthorityIntents;
    std::optional<QString> mediaServiceAuthorityIntent;
    ToolSemanticAuthority semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    bool prohibitsImplicitTerminalRetry = false;
    bool authorizedTerminalReplanRetry = false;
    bool authorizedTerminalReplanSupersession = false;
    std::optional<QString> authorizedTerminalReplanSupersessionPayload;
    bool terminalReplanSupersessionUsesStoredTarget = false;
    std::optional<QString> terminalReplanReservationToken;
    std::optional<QUuid> terminalCreateBatchCapacityReservationID;
    std::optional<QJsonObject> durableRequestArguments;
    std::optional<QString> cognitionTerminalPayload;
    std::optional<QString> cognitionAppDeliveryPayload;
    bool plannerJudgedReversibleFinish = false;
    // Other transcripts of the user's utterance, each checked word by word against its audio
    // by the on-device recogniser before it is put here.
    QStringList alternateAuthorityIntents;
    // Transcripts from elsewhere that did not align to the audio: they authorise nothing, but
    // one asking for the call tells the user the words here were not caught, and one saying
    // not to refuses it.
    QStringList unalignedTranscripts;
    // Words of `userIntent`, lower case, that the on-device recogniser heard but was unsure of
    // (or a name that sounds like another card's): one that decides the effect is asked about.
    QStringList unsureHeardWords;
    // The voice batch's: once it stops, the text-model questions its calls ask end unanswered.
    std::stop_token batchStop;
    // The realtime connection that delivered the voice call; its effect token carries it.
    std::optional<qint64> connectionGeneration;

    // Each holds only for its own plan, on a final turn, with a complete call
    // identity (conversation and call ids non-empty, generation and epoch present).
    bool hasFinalGeminiSemanticEnvelope() const { return hasEnvelope(ToolSemanticAuthority::trustedFinalGeminiPlan); }
    bool hasFinalCognitionTerminalEnvelope() const {
        return hasEnvelope(ToolSemanticAuthority::trustedFinalCognitionTerminalPlan);
    }
    bool hasFinalCognitionAppDeliveryEnvelope() const {
        return hasEnvelope(ToolSemanticAuthority::trustedFinalCognitionAppDeliveryPlan) &&
               cognitionAppDeliveryPayload.has_value();
    }
    bool hasFinalCognitionScreenControlEnvelope() const {
        return hasEnvelope(ToolSemanticAuthority::trustedFinalCognitionScreenControlPlan);
    }
    bool hasFinalComputerUseEnvelope() const { return hasEnvelope(ToolSemanticAuthority::trustedFinalComputerUsePlan); }

private:
    bool hasEnvelope(ToolSemanticAuthority authority) const {
        return semanticAuthority == authority && authorityIsFinal && conversationID && !conversationID->isEmpty() &&
               callID && !callID->isEmpty() && sessionGeneration.has_value() && userIntentEpoch.has_value();
    }
};

}  // namespace qm
