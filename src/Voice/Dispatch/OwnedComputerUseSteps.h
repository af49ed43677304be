#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"

namespace qm {

// What the tool dispatch and the local fast paths ask of the session's owned computer-use
// workflow. Each result of the owned turn is fed in through these, in the order the
// dispatch's post-execution step gives. Main thread only.
class OwnedComputerUseSteps {
public:
    // Adopts the driver task `result` reports for the current turn; true when the session now
    // owns a live workflow for it. Asked only for a listing the local path made on the user's
    // own words, never for one the model asked for.
    virtual bool adoptObservedWorkflow(const QJsonObject& result, quint64 epoch, qint64 generation) = 0;
    // A progress receipt for a verified effect of one of the workflow's tools.
    virtual void recordProgress(const QString& toolName, const QJsonObject& arguments, const QJsonObject& result,
                                quint64 epoch, qint64 generation) = 0;
    // Counts the step; escalates recovery or stops the workflow.
    virtual void recordTransition(const QString& toolName, const QJsonObject& result, quint64 epoch,
                                  qint64 generation) = 0;
    // Finishes the current workflow on a verified completion.
    virtual void complete(const QJsonObject& result) = 0;
    // Stops the current workflow unverified; none: the exhausted-recovery message.
    virtual void failAfterRecovery(const std::optional<QString>& message) = 0;
    // The fence's answer for a goal completed or stopped in this turn; none otherwise.
    virtual std::optional<QJsonObject> completedReplay(quint64 epoch, qint64 generation) const = 0;
    // Drops the workflow and its driver task without a verdict.
    virtual void retire() = 0;
    // Stops the workflow and ends the session when the text model's provider is blocked for
    // `apiKey`; true when it did.
    virtual QCoro::Task<bool> stopIfProviderBlocked(QString apiKey, quint64 epoch, qint64 generation,
                                                    QList<QJsonObject> pendingResults) = 0;
    // Schedules the next planner turn of the current workflow (or fails it at the limit).
    virtual void scheduleContinuation() = 0;
    // The goal of turn `epoch` of session `generation` was reached by a local delivery: the
    // model's later calls of that turn are answered from the fence.
    virtual void fenceCompletedGoal(quint64 epoch, qint64 generation) = 0;
    // The driver waits for the goal check of a finish; its token until the turn moves on.
    virtual void awaitGoalVerification(const PendingComputerUseGoalVerification& pending) = 0;

protected:
    ~OwnedComputerUseSteps() = default;
};

}  // namespace qm
