#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/GeminiLiveEvent.h"

namespace qm {

using FunctionCallPayload = GeminiLiveEvent::FunctionCallPayload;
// One answered call: the model's id and the name it called, with the result.
using ToolResponseRecord = GeminiLiveClient::ToolResponse;

// A batch split into terminal deliveries that already finished, answered from their stored
// results, and the calls still to gate.
struct TerminalDeliveryReplayPartition {
    QList<ToolResponseRecord> completedResponses;
    QList<FunctionCallPayload> freshCalls;
    // The batch as received, completed calls included.
    QList<FunctionCallPayload> activeCalls;
    QSet<QString> completedCreateCallIDs;
    QSet<QString> successfulCompletedCreateCallIDs;
    QSet<QString> nonSuccessfulCompletedCreateCallIDs;
};

// After a stage: the call goes on, was answered (the walk takes the next call), or the
// batch ends now.
enum class ToolBatchStep { goOn, answered, endBatch };

// What a batch's task starts with, fixed when the batch is taken in.
struct ToolBatchStart {
    QUuid taskID;
    quint64 authorityEpoch = 0;
    // The epoch the request's user words opened.
    quint64 requestEpoch = 0;
    qint64 sessionGeneration = 0;
    qint64 connectionGeneration = 0;
    QString conversationID;
    TerminalDeliveryReplayPartition partition;
    QString intentText;
    bool intentIsFinal = false;
    QString initialLocalIntent;
    bool canAwaitLocalFinal = false;
    bool canAwaitProviderTranscript = false;
    bool untrusted = false;
    // The batch taken in just before, in the same turn.
    std::optional<SharedTask<>> previous;
    EffectCancellationTokenPtr deliveryToken;
    bool hasMediaCall = false;
};

}  // namespace qm
