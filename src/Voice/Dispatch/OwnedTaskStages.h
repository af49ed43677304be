#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "ComputerUse/Observation/PlanningSnapshots.h"
#include "DispatchAuthority/Authority/ComputerUseNoEditorRecoveryPolicy.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class VoiceToolCalls;
struct OwnedComputerUseWorkflow;
struct ToolBatchCallGate;
struct ToolBatchGatedCall;

// A batch's stages of the session's owned computer-use task: the checkpoint, keeping a call
// on the task, the hand-over to the two planning routes and the bookkeeping after each
// call. It reaches its batch only through `Host`. Main thread.
class OwnedTaskStages {
public:
    using Step = ToolBatchStep;

    // What the stages read of the batch that owns them.
    class Host {
    public:
        // The session's tool calls; null once the session is gone.
        virtual VoiceToolCalls* calls() const = 0;
        virtual const ToolBatchStart& batchStart() const = 0;
        virtual std::stop_token stop() const = 0;
        // The session, its generation, connection and turn are still the batch's, and the
        // batch was not stopped.
        virtual bool isLive() const = 0;
        virtual void answer(const FunctionCallPayload& call, QJsonObject result) = 0;
        // The batch's answers so far.
        virtual const QList<ToolResponseRecord>& results() const = 0;

    protected:
        ~Host() = default;
    };

    // `host` outlives this.
    explicit OwnedTaskStages(Host& host) : m_batch(host) {}

    // Liveness after the waits since the top-of-call stop and the checkpoint check, which
    // take the workflow snapshot and target name.
    QCoro::Task<Step> checkOwnedComputerUseCheckpoint(ToolBatchCallGate& gate);
    // Keeping the call on the owned task (continuation hand-off, the planning hand-over,
    // ownership, the observation and finish binding, the destination, exhausted recovery).
    QCoro::Task<Step> keepCallOnOwnedComputerUse(ToolBatchCallGate& gate);
    // The owned task's first look at an executed call's result: the visual mark, the
    // adoption of a driver task, the provider-block stop; false when that stop ended the
    // batch and the call goes unanswered.
    QCoro::Task<bool> adoptOwnedComputerUseResult(const ToolBatchGatedCall& executed, const QJsonObject& result,
                                                  bool computerControl);
    // The owned task's bookkeeping of the result: a confirmation answer, progress and
    // transition, the task token, a pending goal check, the app now in front.
    QCoro::Task<> recordOwnedComputerUseStep(const ToolBatchCallGate& gate, const ToolBatchGatedCall& executed,
                                             const QJsonObject& result);

private:
    VoiceToolCalls* calls() const { return m_batch.calls(); }
    const ToolBatchStart& start() const { return m_batch.batchStart(); }
    bool isCancelled() const { return m_batch.stop().stop_requested(); }

    // The middle stages of the two planning routes (OwnedTaskPlanning.cpp), entered with
    // what the driver's planning call answered. goOn: the call goes on as `gate` now holds it
    // (maybe rewritten); answered: it was answered; endBatch: the batch ends.
    QCoro::Task<Step> planNoEditorControl(ToolBatchCallGate& gate, std::optional<ComputerUseNoEditorSnapshot> snapshot,
                                          QString apiKey, ToolExecutionContext planningContext);
    QCoro::Task<Step> planProviderControl(ToolBatchCallGate& gate,
                                          std::optional<ComputerControl::PlanningSnapshots::ProviderPlanning> planning,
                                          QString apiKey, ToolExecutionContext context);
    // The visual fallback of both routes: the live workflow (if any) must observe visually
    // next, and the call becomes a visual listing of `appName`.
    void rewriteToVisualFallback(ToolBatchCallGate& gate, const QString& appName);
    // The hand-over to the two planning routes of a call of the owned task.
    QCoro::Task<Step> handOverToControlPlanning(ToolBatchCallGate& gate);
    // The context a planning call runs under: the task's own goal, final and trusted.
    ToolExecutionContext controlPlanningContext(const ToolBatchCallGate& gate) const;
    // The batch liveness the visual fallback needs (a privacy purge aside).
    bool stillLiveForFallback() const;
    // Task activity, ownership, the observation and finish binding and the destination.
    void bindCallToOwnedTask(ToolBatchCallGate& gate);
    bool screenCaptureAllowed() const;
    QList<QJsonObject> resultsSoFar() const;
    // Stops the owned task when the text model's provider is blocked for the cached key;
    // true when it did (the session then ended).
    QCoro::Task<bool> ownedTaskProviderBlocked(QString key, QList<QJsonObject> pending);

    // The planning routes' own steps (OwnedTaskPlanning.cpp); the route is what one call's
    // planning carries from stage to stage.
    struct ControlPlanningRoute;
    // The re-checks a planning stage makes after an await: the task, the session, its
    // generation and the turn always; the others as asked. `workflow`: the session still owns
    // a workflow that neither waits for the user nor has stopped; `workflowEpoch`: of this turn.
    struct PlanningRechecks {
        bool privacyPurge = false;
        bool connection = true;
        bool workflow = false;
        bool workflowEpoch = false;
    };
    bool planningStillCurrent(PlanningRechecks checks) const;
    // Stops the owned task when the text model's provider is blocked; true when it did.
    QCoro::Task<bool> providerBlockStopped(QString apiKey);
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposeControl(const ControlPlanningRoute& route,
                                                                               QString apiKey, QString context);
    QCoro::Task<bool> planningSnapshotIsCurrent(const ControlPlanningRoute& route);
    // The independent check of the model's own controls and what follows from its verdict;
    // none when the route goes on to the currency check.
    QCoro::Task<std::optional<Step>> verifyProviderSelection(ToolBatchCallGate& gate, ControlPlanningRoute& route,
                                                             QList<SemanticNamedAppControlCandidate> selected,
                                                             QString apiKey);
    Step bindProviderProposal(ToolBatchCallGate& gate, const ControlPlanningRoute& route, bool current);
    // The completed or stopped goal's answer for the call; false when there is none.
    bool answeredWithGoalReplay(const FunctionCallPayload& call);
    void rewriteToRecoveryAction(ToolBatchCallGate& gate,
                                 const std::optional<ComputerUseNoEditorRecoveryPolicy::Action>& action,
                                 const OwnedComputerUseWorkflow& workflow);

    Host& m_batch;
};

}  // namespace qm
