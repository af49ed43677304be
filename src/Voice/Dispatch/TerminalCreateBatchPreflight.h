#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Authority/TerminalAgentRouting.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class Orchestrator;
class TerminalManager;

// Checks a batch of terminal creations as a whole before any member runs: every member
// against the user's final words and the batch plan, each fresh member's launch settings,
// and that every agent program the fresh members need is installed. It creates no
// terminal; its one side effect is the install offer the terminal tools record for a
// missing agent. Main thread.
namespace TerminalCreateBatchPreflight {

// The only argument keys a member may carry; any other fails the batch.
const QSet<QString>& allowedArgumentKeys();

struct Inputs {
    // The batch's create calls in the model's order.
    QList<FunctionCallPayload> calls;
    // Each call's member position by call id.
    QHash<QString, qint64> assignments;
    qint64 expectedCount = 0;
    IntentAuthority::TrustedTerminalCreateSpecification target;
    // The members that run in this dispatch; the others completed before and are only
    // checked again.
    QSet<QString> freshCallIDs;
    QString authority;
    QString conversationID;
    qint64 generation = 0;
    quint64 authorityEpoch = 0;
    // The request's trace when it belongs to `authorityEpoch`.
    std::optional<QUuid> voiceActionTraceID;
    EffectCancellationTokenPtr cancellationToken;
};

struct Outcome {
    // On success, every member's call as it must run; empty on every failure.
    QHash<QString, ToolSurface::ResolvedToolCall> resolvedCalls;
    // On failure, the answer of the batch.
    std::optional<QJsonObject> failure;
    // Answers of single members that take precedence over `failure`.
    QHash<QString, QJsonObject> memberResults;
};

// The generic failure of a batch that could not be validated.
QJsonObject preflightFailure();

// `terminals` finds the agents' programs; without it no fresh member can be checked.
QCoro::Task<Outcome> run(QPointer<Orchestrator> orchestrator, QPointer<TerminalManager> terminals, Inputs inputs);

}  // namespace TerminalCreateBatchPreflight

}  // namespace qm
