// The middle stages of the owned task's two planning routes: the no-editor route for text
// that has no editor to go to, and the provider-control route for controls the model chose.
#include <utility>
#include <variant>

#include "Cognition/Questions/NextControlsCheckQuestion.h"
#include "Cognition/Questions/VisibleControlProposalQuestion.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Voice/Dispatch/ControlPlanningPolicy.h"
#include "Voice/Dispatch/OwnedTaskStages.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcControlPlanning, "voice")

namespace qm {

using RecoveryAction = ComputerUseNoEditorRecoveryPolicy::Action;

namespace {

const char* planningFlag(bool value) { return value ? "true" : "false"; }

}  // namespace

struct OwnedTaskStages::ControlPlanningRoute {
    ComputerUseNoEditorSnapshot snapshot;
    ToolExecutionContext context;
    // The workflow as the call's owned-task stages copied it.
    OwnedComputerUseWorkflow workflow;
    std::optional<NamedAppControlSemanticProposal> proposal;
    // The independent check's verdict; true also when no check was needed.
    std::optional<bool> verification;
    // The selection needed the independent check.
    bool reviewed = false;
    // The proposal is the model's own selection.
    bool providerSelection = false;
    // The model click's "activation", carried only onto a click of its own selection.
    std::optional<QJsonValue> activation;
};

bool OwnedTaskStages::planningStillCurrent(PlanningRechecks checks) const {
    if (!calls() || isCancelled()) return false;
    VoiceToolCalls::Host& host = calls()->m_host;
    if (!host.isActive() || host.sessionGeneration() != start().sessionGeneration ||
        host.turn().epoch() != start().authorityEpoch)
        return false;
    if (checks.privacyPurge && host.privacyPurgeInProgress()) return false;
    if (checks.connection && !host.client().isCurrentConnectionGeneration(start().connectionGeneration)) return false;
    if (!checks.workflow) return true;
    const std::optional<OwnedComputerUseWorkflow>& live = calls()->m_directPaths.ownedComputerUseWorkflow;
    if (!live || live->awaitingUserTurnResolution || live->recoveryExhausted) return false;
    return !checks.workflowEpoch || live->epoch == start().authorityEpoch;
}

QCoro::Task<bool> OwnedTaskStages::providerBlockStopped(QString apiKey) {
    if (!calls()) co_return false;
    QList<QJsonObject> pending = resultsSoFar();
    QCoro::Task<bool> stopping = ownedTaskProviderBlocked(std::move(apiKey), std::move(pending));
    co_return co_await std::move(stopping);
}

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> OwnedTaskStages::proposeControl(
    const ControlPlanningRoute& route, QString apiKey, QString context) {
    CognitionService* cognition = calls() ? calls()->m_services.cognition : nullptr;
    if (!cognition) co_return std::nullopt;
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposing = VisibleControlProposalQuestion::ask(
        *cognition, std::move(apiKey), route.workflow.utterance, route.snapshot.target, route.snapshot.controls,
        std::move(context), std::nullopt, m_batch.stop());
    co_return co_await std::move(proposing);
}

QCoro::Task<bool> OwnedTaskStages::planningSnapshotIsCurrent(const ControlPlanningRoute& route) {
    const auto& computerUse = calls()->m_services.computerUse;
    ComputerUseDriver* driver = computerUse ? computerUse() : nullptr;
    if (!driver) co_return false;
    QCoro::Task<bool> checking = driver->noEditorPlanningSnapshotIsCurrent(
        route.snapshot, ScreenTools::callIdentity(route.context), ComputerControlEffectContext{{}, m_batch.stop()});
    co_return co_await std::move(checking);
}

bool OwnedTaskStages::answeredWithGoalReplay(const FunctionCallPayload& call) {
    std::optional<QJsonObject> replay =
        calls()->completedComputerUseReplay(start().authorityEpoch, start().sessionGeneration);
    if (!replay) return false;
    m_batch.answer(call, std::move(*replay));
    return true;
}

void OwnedTaskStages::rewriteToRecoveryAction(ToolBatchCallGate& gate, const std::optional<RecoveryAction>& action,
                                              const OwnedComputerUseWorkflow& workflow) {
    std::optional<ControlPlanningPolicy::Call> call;
    if (action)
        call = ControlPlanningPolicy::recoveryCall(*action, workflow.currentAppName, workflow.expectedDestination);
    if (!call) return rewriteToVisualFallback(gate, workflow.currentAppName);
    gate.regate(call->tool, std::move(call->args));
}

QCoro::Task<OwnedTaskStages::Step> OwnedTaskStages::planNoEditorControl(
    ToolBatchCallGate& gate, std::optional<ComputerUseNoEditorSnapshot> snapshot, QString apiKey,
    ToolExecutionContext planningContext) {
    // Without a snapshot the call takes its ordinary road.
    if (!snapshot) co_return planningStillCurrent({.connection = false}) ? Step::goOn : Step::endBatch;
    ControlPlanningRoute route{std::move(*snapshot), std::move(planningContext),
                               gate.workflowSnapshot.value_or(OwnedComputerUseWorkflow{})};
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposing = proposeControl(
        route, apiKey, ControlPlanningPolicy::workflowContext(route.snapshot.visibleContext, route.workflow));
    route.proposal = co_await std::move(proposing);
    if (!route.proposal) {
        QCoro::Task<bool> stopping = providerBlockStopped(apiKey);
        if (co_await std::move(stopping)) co_return Step::endBatch;
    }
    if (!planningStillCurrent({.privacyPurge = true, .workflow = true, .workflowEpoch = true}))
        co_return Step::endBatch;
    QCoro::Task<bool> checking = planningSnapshotIsCurrent(route);
    const bool current = co_await std::move(checking);
    if (!planningStillCurrent({})) co_return Step::endBatch;

    std::optional<RecoveryAction> action;
    if (route.proposal) action = ComputerUseNoEditorRecoveryPolicy::bind(*route.proposal, route.snapshot, current);
    rewriteToRecoveryAction(gate, action, route.workflow);
    gate.recoveryBound = action && std::holds_alternative<ComputerUseNoEditorRecoveryPolicy::Click>(*action);
    qCInfo(lcControlPlanning, "Computer Use no-editor recovery selected action=%s current_snapshot=%s",
           qUtf8Printable(gate.gated.wireText()), planningFlag(current));
    co_return planningStillCurrent({.connection = false}) ? Step::goOn : Step::endBatch;
}

QCoro::Task<OwnedTaskStages::Step> OwnedTaskStages::planProviderControl(
    ToolBatchCallGate& gate, std::optional<ComputerControl::PlanningSnapshots::ProviderPlanning> planning,
    QString apiKey, ToolExecutionContext context) {
    OwnedComputerUseWorkflow workflow = gate.workflowSnapshot.value_or(OwnedComputerUseWorkflow{});
    if (!calls()) co_return Step::endBatch;
    if (!planning) {
        // The model's choice is never pressed: the app is looked at again instead.
        if (!planningStillCurrent({})) co_return Step::endBatch;
        rewriteToVisualFallback(gate, workflow.currentAppName);
        co_return Step::goOn;
    }
    ControlPlanningRoute route{std::move(planning->snapshot), std::move(context), std::move(workflow)};
    if (gate.gated.args.contains(QStringLiteral("activation")))
        route.activation = gate.gated.args.value(QStringLiteral("activation"));
    // Two or more controls are always checked; one only when its label has consequences.
    route.reviewed = ComputerControlConsequencePolicy::requiresIndependentCheck(
        ControlPlanningPolicy::selectionLabels(planning->selected));
    if (route.reviewed) {
        QCoro::Task<std::optional<Step>> verifying =
            verifyProviderSelection(gate, route, std::move(planning->selected), std::move(apiKey));
        if (const std::optional<Step> ended = co_await std::move(verifying)) co_return *ended;
    } else {
        if (answeredWithGoalReplay(gate.call)) co_return Step::answered;
        route.proposal = ControlPlanningPolicy::selectionProposal(planning->selected);
        route.verification = true;
        route.providerSelection = true;
    }
    if (!planningStillCurrent({.workflow = true})) co_return Step::endBatch;
    QCoro::Task<bool> checking = planningSnapshotIsCurrent(route);
    const bool current = co_await std::move(checking);
    co_return bindProviderProposal(gate, route, current);
}

QCoro::Task<std::optional<OwnedTaskStages::Step>> OwnedTaskStages::verifyProviderSelection(
    ToolBatchCallGate& gate, ControlPlanningRoute& route, QList<SemanticNamedAppControlCandidate> selected,
    QString apiKey) {
    const QString state = ControlPlanningPolicy::workflowContext(route.snapshot.visibleContext, route.workflow);
    std::optional<bool> verdict;
    if (CognitionService* cognition = calls()->m_services.cognition) {
        QCoro::Task<std::optional<bool>> checking = NextControlsCheckQuestion::ask(
            *cognition, apiKey, route.workflow.utterance, selected, state, m_batch.stop());
        verdict = co_await std::move(checking);
    }
    if (!calls()) co_return Step::endBatch;
    if (!verdict) {
        // Undecided: nothing is pressed unless a fresh binding finds it; no other proposal.
        QCoro::Task<bool> stopping = providerBlockStopped(apiKey);
        if (co_await std::move(stopping) || !calls()) co_return Step::endBatch;
        if (answeredWithGoalReplay(gate.call)) co_return Step::answered;
        co_return std::nullopt;
    }
    if (answeredWithGoalReplay(gate.call)) co_return Step::answered;
    if (*verdict) {
        route.proposal = ControlPlanningPolicy::selectionProposal(selected);
        route.verification = true;
        route.providerSelection = true;
        co_return std::nullopt;
    }
    // Rejected: the selection is never pressed; the service may propose its own step.
    route.verification = false;
    if (isCancelled()) co_return Step::endBatch;
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposing = proposeControl(route, apiKey, state);
    route.proposal = co_await std::move(proposing);
    if (!route.proposal) {
        QCoro::Task<bool> stopping = providerBlockStopped(apiKey);
        if (co_await std::move(stopping)) co_return Step::endBatch;
    }
    co_return std::nullopt;
}

OwnedTaskStages::Step OwnedTaskStages::bindProviderProposal(ToolBatchCallGate& gate, const ControlPlanningRoute& route,
                                                            bool current) {
    std::optional<RecoveryAction> action;
    if (route.proposal) action = ComputerUseNoEditorRecoveryPolicy::bind(*route.proposal, route.snapshot, current);
    qCInfo(lcControlPlanning, "Computer Use provider control check accepted=%s reviewed=%s current_state=%s",
           planningFlag(route.verification == true), planningFlag(route.reviewed), planningFlag(current));
    if (!planningStillCurrent({})) return Step::endBatch;
    rewriteToRecoveryAction(gate, action, route.workflow);
    const bool click = action && std::holds_alternative<ComputerUseNoEditorRecoveryPolicy::Click>(*action);
    if (click && route.providerSelection && route.activation)
        gate.gated.args.insert(QStringLiteral("activation"), *route.activation);
    return Step::goOn;
}

}  // namespace qm
