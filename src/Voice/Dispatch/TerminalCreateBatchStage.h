#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include "Orchestrator/Tools/ToolSurface.h"
#include "Voice/Dispatch/ToolBatchValues.h"
#include "Voice/Dispatch/TurnTerminalCreateLedger.h"

namespace qm {

class VoiceToolCalls;
struct ToolBatchCallGate;

// A spoken request for several terminals reaches a batch as several create calls: this
// stage makes them open exactly the terminals the user asked for, or none of the batch. Before
// the walk it matches the request's ledger, settles how many terminals were asked for, trims
// the calls past that, and has the rest checked as a whole; during the walk it admits each
// member, refuses the rest of a batch that may not run, and stops the batch after a member
// that produced no terminal. Owned by one batch; main thread.
class TerminalCreateBatchStage {
public:
    // What the batch knows when the stage runs.
    struct Batch {
        // The batch as received, completed calls included.
        QList<FunctionCallPayload> activeCalls;
        QSet<QString> successfulCompletedCreateCallIDs;
        QSet<QString> nonSuccessfulCompletedCreateCallIDs;
        std::optional<QString> authorityText;
        bool untrusted = false;
    };

    // The stage before the walk; the create calls among `callsToGate` get their titles
    // sanitised in place. Waits for the count question and the batch check at most.
    QCoro::Task<> settle(QPointer<VoiceToolCalls> calls, const ToolBatchStart& start, Batch batch,
                         QList<FunctionCallPayload>& callsToGate, std::stop_token stop);

    // Opening the walk: a continued batch is committed to its plan at once.
    void openWalk();
    // Whether a call the model cancelled still goes on: a member of a committed batch that
    // already created a terminal.
    bool keepsCancelledCall(const QString& callID) const;
    // The checked call replaces the one the model sent.
    void rewrite(ToolBatchCallGate& gate) const;
    // The answer of a create call that may not run; none when it goes on. `cancelled`: the
    // session's cancelled call ids now.
    std::optional<QJsonObject> admit(const FunctionCallPayload& call, const QSet<QString>& cancelled);

    // Whether the call runs as a member of the committed batch.
    bool isMember(const std::optional<QString>& callID) const;
    // Some member already created its terminal.
    bool batchCommitted() const { return m_priorSuccess; }
    // Whether a member keeps running although the model cancelled it: once the batch or the
    // member's own effect committed.
    bool memberKeepsRunning(const QString& callID, bool callEffectCommitted) const;
    // After a member ran: a verified terminal commits the batch and is recorded in the
    // request's ledger; anything else stops the batch. `partial`: some effect may have
    // committed before or during the member.
    void afterMember(VoiceToolCalls& calls, const std::optional<QString>& callID, const QJsonObject& result,
                     bool partial);

    static QJsonObject skippedMemberResult(qint64 requestedCount, qint64 createCallsSeen);
    static QJsonObject cardinalityMismatchResult();
    static QJsonObject priorMemberFailedResult();
    static QJsonObject runtimeInterruptedResult(bool partial);

private:
    // The ledger, the count and the trim; false when the stage does not apply.
    QCoro::Task<bool> trimToRequest(QPointer<VoiceToolCalls> calls, const ToolBatchStart& start, const Batch& batch,
                                    QList<FunctionCallPayload>& createCalls, QSet<QString>& freshCreateCallIDs,
                                    std::stop_token stop);
    void prepare(const VoiceToolCalls& calls, const Batch& batch, QList<FunctionCallPayload>& createCalls,
                 QList<FunctionCallPayload>& callsToGate, const QSet<QString>& freshCreateCallIDs);
    QCoro::Task<> preflight(QPointer<VoiceToolCalls> calls, const ToolBatchStart& start, const Batch& batch,
                            QList<FunctionCallPayload> createCalls, QSet<QString> freshCreateCallIDs);

    bool m_present = false;
    QSet<QString> m_trimmedCallIDs;
    qint64 m_requestedCount = 0;
    qint64 m_createCallsSeen = 0;
    qint64 m_expectedCount = 0;
    QList<std::optional<QString>> m_createCallIDs;
    QSet<QString> m_successfulCompletedCreateCallIDs;
    std::optional<QHash<QString, qint64>> m_planAssignments;
    bool m_priorSuccess = false;
    std::optional<QHash<QString, qint64>> m_committedAssignments;
    bool m_blocked = false;
    QJsonObject m_rejection;
    QHash<QString, QJsonObject> m_memberResults;
    QHash<QString, ToolSurface::ResolvedToolCall> m_resolvedCalls;
};

}  // namespace qm
