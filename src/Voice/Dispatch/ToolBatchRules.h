#pragma once

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class VoiceTurn;

// The fixed rules of a tool-call batch: the traits its calls are asked for, the replay of
// finished terminal deliveries and the batch's fixed results. Pure.
namespace ToolBatchRules {

// Whether some call of the batch reaches a tool with the trait.
bool anyCallHas(const QList<FunctionCallPayload>& calls, ToolTrait trait);
// Whether some call of the batch reaches that tool.
bool anyCallIs(const QList<FunctionCallPayload>& calls, ToolName tool);
// A row trait of the call's tool; false for a call that reaches no tool.
bool callHas(const FunctionCallPayload& call, ToolTrait trait);

using CompletedDeliveryLookup =
    std::function<std::optional<QJsonObject>(ToolName name, const QJsonObject& args, const ToolExecutionContext&)>;
// Splits the batch into terminal deliveries the ledger holds as finished and fresh calls;
// `base` is the lookup context every call shares (its call id is set per call). A call
// that reaches no tool has nothing recorded and stays fresh.
TerminalDeliveryReplayPartition completedTerminalDeliveryReplayPartition(const QList<FunctionCallPayload>& calls,
                                                                         const ToolExecutionContext& base,
                                                                         const CompletedDeliveryLookup& lookup);

// The turn's final words for `epoch`: a provisional final, else the final local words.
std::optional<QString> finalAuthorityText(const VoiceTurn& turn, quint64 epoch);
// The final words, else the fallback when it is not blank.
std::optional<QString> batchAuthorityText(const VoiceTurn& turn, quint64 epoch, const QString& fallback);

// The most calls one message of the model is taken in with; a real model sends a few. The
// calls past it are each refused at once, so that every call the model waits on is answered
// without the window stalling on a flood.
inline constexpr qsizetype maximumCallsPerMessage = 32;
// A call past `maximumCallsPerMessage` in its message.
QJsonObject overCallCapResult();

// A call the batch did not get to run.
QJsonObject notRunResult();
// A second media action in one user request.
QJsonObject mediaAlreadyAttemptedResult();
// A repeated observation answered from the batch's first one.
QJsonObject replayedObservation(QJsonObject cached, bool visualRequested);
// Whether a local delivery into an application answers the model's call for the same
// request: a handled one does, except a click that pressed nothing and did not succeed.
bool localAppDeliveryAnswersCall(bool handled, const QJsonObject& result);
// The key a screen observation of one application is kept under in a batch.
QString observationKey(const QJsonObject& args);

}  // namespace ToolBatchRules

}  // namespace qm
