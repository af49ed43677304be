#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "Core/Attention/CognitionProviderBlock.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ComputerUseCompletedGoalFence.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Direct/OwnedComputerUseSession.h"
#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"

namespace qm {

// What only the owned computer-use workflow's own steps read between them.
struct OwnedComputerUseBookkeeping {
    // Continuations scheduled since the last verified progress before the workflow stops.
    static constexpr int continuationLimit = 12;

    // The last observation a planner turn kept for the local step.
    std::optional<OwnedComputerUseObservation> lastObservation;
    // The turn in which a local finish was refused: its next local step declines.
    std::optional<quint64> localFinishRejectedEpoch;
    // The goal stopped unverified, of one turn.
    ComputerUseCompletedGoalFence stoppedGoal;
    // Continuations scheduled since the last verified progress.
    int continuationCount = 0;
    quint64 localStepSerial = 0;
};

// What a step between model turns reports to the workflow that owns the turn, and the
// workflow's bookkeeping it reads and keeps. Main thread only.
class OwnedComputerUseStepHost {
public:
    virtual OwnedComputerUseBookkeeping& bookkeeping() = 0;
    virtual void recordProgress(const QString& toolName, const QJsonObject& arguments, const QJsonObject& result,
                                quint64 epoch, qint64 generation) = 0;
    virtual void recordTransition(const QString& toolName, const QJsonObject& result, quint64 epoch,
                                  qint64 generation) = 0;
    virtual void complete(const QJsonObject& result) = 0;
    virtual void retire() = 0;
    // Stops the workflow and ends the session for `block`; true when it did.
    virtual bool finishForProviderBlock(const CognitionProviderBlock& block, const std::optional<QString>& apiKey,
                                        quint64 epoch, qint64 generation, const QList<QJsonObject>& pendingResults) = 0;

protected:
    ~OwnedComputerUseStepHost() = default;
};

// The steps of the owned computer-use workflow between model turns: a planner turn (a fresh
// observation, after launching the target when no task runs, and the prompt for the model)
// and a local step planned on the device from the kept observation. Each call goes through
// the gate as the workflow's own; what it proves is reported to the host. Main thread only;
// owned by the workflow.
class OwnedComputerUseStepper final : public QObject {
public:
    OwnedComputerUseStepper(DirectActionHost& host, OwnedComputerUseSession& session,
                            OwnedComputerUseStepHost& workflow);

    // The next step's text for the model, after a fresh observation; empty when nothing is
    // to be sent.
    QCoro::Task<QString> plannerTurn(OwnedComputerUseWorkflow workflow, int recoveryPass);
    // Plans and runs one step on the device from the kept observation; true when it handled
    // the step (or the workflow went stale), false when the model should plan it.
    QCoro::Task<bool> performLocalStep(OwnedComputerUseWorkflow workflow);

    // The continuation prompt for `workflow` (its current app, token and progress), the
    // user's goal and the observation.
    static QString plannerPrompt(const OwnedComputerUseWorkflow& workflow, const QString& utterance,
                                 const QJsonObject& observation, int recoveryPass);

private:
    bool isCurrent() const;
    void setActivityHint(const QString& hint);
    void countToolCall(ToolName tool);
    ToolExecutionContext callContext(const OwnedComputerUseWorkflow& workflow, const QString& suffix) const;
    std::function<bool()> callShouldCancel(const OwnedComputerUseWorkflow& workflow) const;
    QCoro::Task<QJsonObject> runCall(ToolName tool, QJsonObject arguments, ToolExecutionContext context,
                                     OwnedComputerUseWorkflow workflow);
    // Launches the target app for a workflow without a task; false when the launch failed.
    QCoro::Task<bool> launchTarget(OwnedComputerUseWorkflow workflow);
    bool targetIsRunning(const QString& appId) const;
    void recordLocalStep(ToolName tool, const QJsonObject& arguments, const QJsonObject& result,
                         const OwnedComputerUseWorkflow& workflow, int step);

    DirectActionHost& m_host;
    OwnedComputerUseSession& m_session;
    OwnedComputerUseStepHost& m_workflow;
};

}  // namespace qm
