#pragma once

#include <functional>
#include <initializer_list>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class VoiceTurn;

// The fixed rules of a tool-call batch: its tool-name sets, how a call is named, the
// replay of finished terminal deliveries and the batch's fixed results. Pure.
namespace ToolBatchRules {

const QSet<QString>& terminalPromptToolNames();
const QSet<QString>& receiptSuppressionToolNames();
const QSet<QString>& terminalSurfaceToolNames();
const QSet<QString>& appEffectToolNames();
const QSet<QString>& mediaPlayToolNames();
// "play_media", "play_on_spotify" and "media_control".
const QSet<QString>& mediaToolNames();
// The prompt tools whose snapshot waits longer for the user's final words.
const QSet<QString>& localFinalWaitToolNames();

// The internal tool a call resolves to; none for a call that does not resolve.
std::optional<QString> internalName(const FunctionCallPayload& call);
// The internal name, or the model's own name when the call does not resolve.
QString toolName(const FunctionCallPayload& call);
bool anyInternalName(const QList<FunctionCallPayload>& calls, const QSet<QString>& names);
inline bool anyInternalName(const QList<FunctionCallPayload>& calls, std::initializer_list<QString> names) {
    return anyInternalName(calls, QSet<QString>(names));
}

using CompletedDeliveryLookup = std::function<std::optional<QJsonObject>(const QString& name, const QJsonObject& args,
                                                                         const ToolExecutionContext&)>;
// Splits the batch into terminal deliveries the ledger holds as finished and fresh calls;
// `base` is the lookup context every call shares (its call id is set per call).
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
