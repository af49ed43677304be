#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include "ComputerUse/Observation/PlanningSnapshots.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Dispatch/TerminalCreateBatchStage.h"
#include "Voice/Dispatch/ToolBatchEvidence.h"
#include "Voice/Dispatch/ToolBatchRules.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class Orchestrator;
class VoiceToolCalls;
struct OwnedComputerUseWorkflow;
struct ToolBatchCallGate;
struct ToolBatchGatedCall;
namespace VoiceCallContext {
struct Built;
}

// The task of one batch of the model's tool calls: it waits for the batch before it in the
// turn, takes a stable snapshot of the user's authority, waits briefly for the provider's
// transcript when the user's words are not final, then gates and runs the calls one at a
// time in the model's order and answers them all in one frame. It holds the session's tool
// calls weakly and re-checks them, the session generation, the connection and the turn
// after every suspension; nothing of it outlives the session's answer to it. Main thread.
class ToolBatch final : public std::enable_shared_from_this<ToolBatch>, private ToolBatchEvidence::Host {
public:
    // Starts the batch; its first step waits for the event loop, so the caller registers
    // it before it runs.
    static SharedTask<> start(QPointer<VoiceToolCalls> calls, ToolBatchStart start);

    ToolBatch(QPointer<VoiceToolCalls> calls, ToolBatchStart start);

private:
    using Snapshot = ToolBatchEvidence::Snapshot;
    // After a stage: the call goes on, was answered (the walk takes the next call), or the
    // batch ends now.
    enum class Step { goOn, answered, endBatch };

    static QCoro::Task<> run(std::shared_ptr<ToolBatch> batch, std::stop_token stop);
    QCoro::Task<> gate();
    // The evidence of the user's words the batch's calls are gated on; false when the batch
    // ends first.
    QCoro::Task<bool> gatherEvidence();
    QCoro::Task<> walk();
    // Gates and runs one call; false when the batch must end now.
    QCoro::Task<bool> gateCall(const FunctionCallPayload& call);
    // Runs a call every stage let through and answers it; false when the batch must end now.
    QCoro::Task<bool> runGatedCall(ToolBatchCallGate gate);
    // `callEffectCommitted` is set when a terminal-create member's effect commits.
    QCoro::Task<QJsonObject> execute(const FunctionCallPayload& call, ToolBatchGatedCall gated,
                                     ToolExecutionContext context, std::shared_ptr<bool> callEffectCommitted);

    // The per-call stages between the call's authority and its execution context, in the
    // order the walk runs them.
    QCoro::Task<Step> stopOwnedComputerUseIfProviderBlocked();
    // The owned task's stages of one call (ToolBatchOwnedComputerUse.cpp): liveness after the
    // waits since the top-of-call stop and the checkpoint check, which take the workflow
    // snapshot and target name;
    // then keeping the call on the owned task (continuation hand-off, the planning hand-over,
    // ownership, the observation and finish binding, the destination, exhausted recovery).
    QCoro::Task<Step> checkOwnedComputerUseCheckpoint(ToolBatchCallGate& gate);
    QCoro::Task<Step> keepCallOnOwnedComputerUse(ToolBatchCallGate& gate);
    // The middle stages of the two planning routes (ToolBatchControlPlanning.cpp), entered
    // with what the driver's planning call answered. goOn: the call goes on as `gate` now
    // holds it (maybe rewritten); answered: it was answered; endBatch: the batch ends.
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
    // The owned task's first look at an executed call's result: the visual mark, the
    // adoption of a driver task, the provider-block stop; false when that stop ended the
    // batch and the call goes unanswered.
    QCoro::Task<bool> adoptOwnedComputerUseResult(const ToolBatchGatedCall& executed, const QJsonObject& result,
                                                  bool computerControl);
    // The owned task's bookkeeping of the result: a confirmation answer, progress and
    // transition, the task token, a pending goal check, the app now in front.
    QCoro::Task<> recordOwnedComputerUseStep(const ToolBatchCallGate& gate, const ToolBatchGatedCall& executed,
                                             const QJsonObject& result);
    QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> awaitedLinkProposal(
        std::optional<ToolName> resolved);
    // Whether the user's own words chose the numbered link the call opens.
    bool userChoseLink(const FunctionCallPayload& call,
                       const std::optional<BrowserLinkSelectionSemanticProposal>& proposal) const;
    // The call's authority, and the call the stages start from.
    void decideAuthority(ToolBatchCallGate& gate, const std::optional<BrowserLinkSelectionSemanticProposal>& proposal);
    void settleConfirmationAndSupersession(ToolBatchCallGate& gate);
    QCoro::Task<Step> awaitDirectAppDelivery(const ToolBatchCallGate& gate);
    std::optional<QJsonObject> conversationalTurnRefusal(const ToolBatchCallGate& gate) const;
    QCoro::Task<Step> coordinateWithLocalEffects(ToolBatchCallGate& gate);
    void markProviderFamilyEffect(const ToolBatchCallGate& gate);
    // The execution context of a call every stage let through.
    VoiceCallContext::Built callContext(const ToolBatchCallGate& gate);
    // The answer of a call the batch or its turn already answers without running it: a
    // replayed media call, a second media action, a repeated observation.
    std::optional<QJsonObject> answerWithoutRunning(const ToolBatchGatedCall& gated,
                                                    const VoiceCallContext::Built& built);
    // Waits for a local fast path's outcome; none when the batch is cancelled or goes stale
    // first.
    template <typename T>
    QCoro::Task<std::optional<T>> awaitLocal(SharedTask<T> task);
    void answer(const FunctionCallPayload& call, QJsonObject result);
    bool isCancelledCall(const FunctionCallPayload& call) const;
    // After execution: the result as the model is to hear it, or none when the call goes
    // unanswered.
    std::optional<QJsonObject> finish(const FunctionCallPayload& call, const ToolBatchGatedCall& executed,
                                      QJsonObject result, bool mediaTool, int computerUseStep);
    void close();
    void closingStep();
    void finishProviderMediaEvidenceWait();

    // The planning routes' own steps (ToolBatchControlPlanning.cpp); the route is what one
    // call's planning carries from stage to stage.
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

    // ToolBatchEvidence::Host
    bool sessionPresent() const override { return !m_calls.isNull(); }
    const VoiceTurn& turn() const override;
    Clock& clock() const override;
    bool witnessedSegmentOpen() const override;
    double uptimeSeconds() const override;

    // The session, its generation, connection and turn are still the batch's, and the
    // batch was not stopped.
    bool isLive() const;
    bool isCancelled() const { return m_stop.stop_requested(); }
    Orchestrator* orchestrator() const;
    bool shouldCancelCall(const std::optional<QString>& callID, bool callEffectCommitted) const;

    QPointer<VoiceToolCalls> m_calls;
    ToolBatchStart m_start;
    ToolBatchEvidence m_evidence;
    std::stop_token m_stop;
    bool m_mediaWaitOpen = false;
    QList<FunctionCallPayload> m_callsToGate;
    Snapshot m_snapshot;
    QString m_mediaEvidence;
    QString m_effectEvidence;
    bool m_batchUntrusted = false;
    // Some call of the batch is one of the app planner's own tools.
    bool m_batchKeepsAppPlanner = false;
    std::optional<QString> m_batchAuthorityText;
    QList<ToolResponseRecord> m_results;
    // The first observation of each application in the batch.
    ToolBatchRules::BatchObservations m_observations;
    TerminalCreateBatchStage m_createBatch;
};

}  // namespace qm
