// The per-call stages that keep the model's calls on the session's owned computer-use task.
#include <QJsonArray>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/PermissionsManager.h"
#include "DispatchAuthority/Authority/ComputerUseWorkflowOwnershipPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerUseWorkflowStallPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Voice/Dispatch/OwnedTaskStages.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcOwnedTaskGate, "voice")

namespace qm {

namespace {

std::optional<QString> ownedTaskStringArg(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

bool isOwnedTaskComputerControl(const ToolBatchGatedCall& gated) {
    return gated.tool && ConfirmationGatePolicy::isComputerControlOperation(*gated.tool, gated.args);
}

// The numbers of a press: the "numbers" list when every entry is an integer, else a lone
// integer "number", else none.
QList<int> ownedTaskPressNumbers(const QJsonObject& args) {
    const auto integer = [](const QJsonValue& value) -> std::optional<int> {
        if (!value.isDouble()) return std::nullopt;
        const double number = value.toDouble();
        if (number != static_cast<double>(static_cast<int>(number))) return std::nullopt;
        return static_cast<int>(number);
    };
    if (const QJsonValue numbers = args.value(QStringLiteral("numbers")); numbers.isArray()) {
        QList<int> all;
        for (const QJsonValue& entry : numbers.toArray()) {
            const std::optional<int> number = integer(entry);
            if (!number) {
                all.clear();
                break;
            }
            all.append(*number);
        }
        if (!all.isEmpty() || numbers.toArray().isEmpty()) return all;
    }
    if (const std::optional<int> number = integer(args.value(QStringLiteral("number")))) return {*number};
    return {};
}

// The model or the planner now drives the task: the session's own next step stands down.
void cancelOwnedTaskContinuation(DirectLocalPaths& paths) {
    if (paths.ownedComputerUseContinuationTask) paths.ownedComputerUseContinuationTask->cancel();
    paths.ownedComputerUseContinuationTask.reset();
}

bool isOwnedTaskPress(const ToolBatchGatedCall& gated) {
    if (gated.tool != ToolName::clickElement && gated.tool != ToolName::clickElementSequence) return false;
    // Compared exactly: "PRESS" names another action.
    return ownedTaskStringArg(gated.args, "control_action").value_or(QStringLiteral("press")) == QLatin1String("press");
}

}  // namespace

QCoro::Task<OwnedTaskStages::Step> OwnedTaskStages::checkOwnedComputerUseCheckpoint(ToolBatchCallGate& gate) {
    const DirectLocalPaths& paths = calls()->m_directPaths;
    gate.workflowSnapshot = paths.ownedComputerUseWorkflow;
    const std::optional<OwnedComputerUseWorkflow>& snapshot = gate.workflowSnapshot;
    if (!snapshot || !snapshot->belongsTo(start().authorityEpoch, start().sessionGeneration)) co_return Step::goOn;

    // The provider-block stop of this call already ran at the top of its turn (it is asked
    // once per call); the waits since then may have outlived the batch.
    if (!m_batch.isLive()) co_return Step::endBatch;

    gate.targetName = ownedTaskStringArg(gate.gated.args, "name");
    if (!gate.targetName) gate.targetName = ownedTaskStringArg(gate.gated.args, "app");

    // A call of the request that suspended the workflow, or of a later one, is that request's
    // own: it is judged on its words, neither cancelled nor steered by the workflow.
    const bool ofSupersedingRequest = snapshot->awaitingUserTurnResolution && snapshot->supersededByEpoch &&
                                      start().authorityEpoch >= *snapshot->supersededByEpoch;
    if (!gate.boundConfirmation && !snapshot->controllerTurnPending && ofSupersedingRequest) {
        gate.workflowSnapshot.reset();
        co_return Step::goOn;
    }
    if (!gate.boundConfirmation && (snapshot->awaitingUserTurnResolution || snapshot->controllerTurnPending)) {
        qCInfo(lcOwnedTaskGate, "Computer Use ignored provider tool while checkpoint controller owned resumption");
        m_batch.answer(gate.call, ComputerUseWorkflowStallPolicy::supersededByUserToolResult());
        co_return Step::answered;
    }
    co_return Step::goOn;
}

QCoro::Task<OwnedTaskStages::Step> OwnedTaskStages::keepCallOnOwnedComputerUse(ToolBatchCallGate& gate) {
    const std::optional<OwnedComputerUseWorkflow>& snapshot = gate.workflowSnapshot;
    if (snapshot && snapshot->belongsTo(start().authorityEpoch, start().sessionGeneration)) {
        gate.ownedTaskSteered = true;
        if (isOwnedTaskComputerControl(gate.gated)) cancelOwnedTaskContinuation(calls()->m_directPaths);
        QCoro::Task<Step> planning = handOverToControlPlanning(gate);
        const Step planned = co_await std::move(planning);
        if (planned != Step::goOn || !calls()) co_return planned == Step::answered ? planned : Step::endBatch;
        bindCallToOwnedTask(gate);
    }

    const std::optional<OwnedComputerUseWorkflow>& live = calls()->m_directPaths.ownedComputerUseWorkflow;
    if (live && live->belongsTo(start().authorityEpoch, start().sessionGeneration) && live->recoveryExhausted &&
        isOwnedTaskComputerControl(gate.gated)) {
        m_batch.answer(gate.call, ComputerUseWorkflowStallPolicy::stoppedToolResult());
        co_return Step::answered;
    }
    co_return Step::goOn;
}

ToolExecutionContext OwnedTaskStages::controlPlanningContext(const ToolBatchCallGate& gate) const {
    ToolExecutionContext context;
    context.userIntent = gate.workflowSnapshot->utterance;
    context.authorityIsFinal = true;
    context.containsUntrustedContent = false;
    context.conversationID = start().conversationID;
    context.callID = gate.call.id;
    context.sessionGeneration = static_cast<int>(start().sessionGeneration);
    context.userIntentEpoch = start().authorityEpoch;
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalComputerUsePlan;
    context.batchStop = m_batch.stop();
    context.connectionGeneration = start().connectionGeneration;
    return context;
}

QCoro::Task<OwnedTaskStages::Step> OwnedTaskStages::handOverToControlPlanning(ToolBatchCallGate& gate) {
    const OwnedComputerUseWorkflow snapshot = *gate.workflowSnapshot;
    const auto& cachedKey = calls()->m_services.cachedAPIKey;
    const QString key = (cachedKey ? cachedKey() : std::nullopt).value_or(QString());
    ComputerUseDriver* driver = calls()->m_services.computerUse ? calls()->m_services.computerUse() : nullptr;
    const ComputerControlEffectContext effect{nullptr, m_batch.stop()};

    if ((gate.gated.tool == ToolName::typeText || gate.gated.tool == ToolName::deliverAppPrompt) && !key.isEmpty()) {
        cancelOwnedTaskContinuation(calls()->m_directPaths);
        ToolExecutionContext context = controlPlanningContext(gate);
        QString text = ownedTaskStringArg(gate.gated.args, "text").value_or(QString());
        std::optional<ComputerUseNoEditorSnapshot> planning;
        if (driver) {
            QCoro::Task<std::optional<ComputerUseNoEditorSnapshot>> snapshotting =
                driver->noEditorControlPlanningSnapshot(snapshot.currentAppName, snapshot.expectedDestination,
                                                        std::move(text), ScreenTools::callIdentity(context), effect);
            planning = co_await std::move(snapshotting);
            if (!calls()) co_return Step::endBatch;
        }
        QCoro::Task<Step> planned = planNoEditorControl(gate, std::move(planning), key, std::move(context));
        if (const Step step = co_await std::move(planned); step != Step::goOn || !calls()) co_return step;
    }

    // A click the no-editor route bound itself never re-enters provider planning.
    if (gate.recoveryBound || !isOwnedTaskPress(gate.gated)) co_return Step::goOn;
    QList<int> numbers = ownedTaskPressNumbers(gate.gated.args);
    if (!key.isEmpty()) {
        ToolExecutionContext context = controlPlanningContext(gate);
        QString token = ownedTaskStringArg(gate.gated.args, "snapshot_token").value_or(QString());
        std::optional<ComputerControl::PlanningSnapshots::ProviderPlanning> planning;
        if (driver) {
            QCoro::Task<std::optional<ComputerControl::PlanningSnapshots::ProviderPlanning>> snapshotting =
                driver->providerControlPlanningSnapshot(std::move(numbers), std::move(token),
                                                        ScreenTools::callIdentity(context), effect);
            planning = co_await std::move(snapshotting);
            if (!calls()) co_return Step::endBatch;
        }
        QCoro::Task<Step> planned = planProviderControl(gate, std::move(planning), key, std::move(context));
        co_return co_await std::move(planned);
    }
    if (!stillLiveForFallback()) co_return Step::endBatch;
    rewriteToVisualFallback(gate, snapshot.currentAppName);
    co_return Step::goOn;
}

bool OwnedTaskStages::stillLiveForFallback() const {
    if (!calls() || isCancelled()) return false;
    const VoiceToolCalls::Host& host = calls()->m_host;
    return host.isActive() && host.sessionGeneration() == start().sessionGeneration &&
           calls()->m_host.turn().epoch() == start().authorityEpoch &&
           host.client().isCurrentConnectionGeneration(start().connectionGeneration);
}

void OwnedTaskStages::bindCallToOwnedTask(ToolBatchCallGate& gate) {
    const OwnedComputerUseWorkflow& snapshot = *gate.workflowSnapshot;
    std::optional<OwnedComputerUseWorkflow>& live = calls()->m_directPaths.ownedComputerUseWorkflow;
    ComputerUseDriver* driver = calls()->m_services.computerUse ? calls()->m_services.computerUse() : nullptr;

    std::optional<QString> token;
    if (snapshot.taskToken) {
        if (driver && driver->hasActiveTask(start().conversationID, start().sessionGeneration, start().authorityEpoch))
            token = snapshot.taskToken;
        else if (live && live->belongsTo(start().authorityEpoch, start().sessionGeneration))
            live->taskToken.reset();
    }
    const bool taskIsActive = token.has_value();

    if (!ComputerUseWorkflowOwnershipPolicy::providerCallIsAllowed(gate.gated.tool, gate.targetName, snapshot.target,
                                                                   taskIsActive, gate.boundConfirmation)) {
        QJsonObject observation{{QStringLiteral("name"), snapshot.currentAppName}, {QStringLiteral("visual"), true}};
        if (token) observation.insert(QStringLiteral("task_token"), *token);
        gate.regate(ToolName::listScreenElements, std::move(observation));
        gate.ownedTaskRewrote = true;
        qCInfo(lcOwnedTaskGate,
               "Computer Use resolver converted competing provider surface into exact-app observation");
    }

    const std::optional<ToolName> tool = gate.gated.tool;
    if (tool == ToolName::listScreenElements || tool == ToolName::finishComputerUse) {
        QJsonObject args = gate.gated.args;
        args.insert(QStringLiteral("name"), snapshot.currentAppName);
        if (tool == ToolName::listScreenElements) {
            const QJsonValue visual = args.value(QStringLiteral("visual"));
            const bool asked = (visual.isBool() && visual.toBool()) || snapshot.requiresVisualObservation;
            // Asked only when needed; it never prompts the user.
            args.insert(QStringLiteral("visual"), asked && screenCaptureAllowed());
            if (token)
                args.insert(QStringLiteral("task_token"), *token);
            else
                args.remove(QStringLiteral("task_token"));
        }
        gate.regate(*tool, std::move(args));
    }

    if (snapshot.expectedDestination && (tool == ToolName::typeText || tool == ToolName::clickElement)) {
        gate.gated.args.insert(QStringLiteral("context"), *snapshot.expectedDestination);
        if (tool == ToolName::clickElement && !gate.gated.args.contains(QStringLiteral("activation")))
            gate.gated.args.insert(QStringLiteral("activation"), QStringLiteral("open"));
    }
}

bool OwnedTaskStages::screenCaptureAllowed() const {
    PermissionsManager* permissions = calls()->m_services.permissions;
    if (!permissions) return false;
    // Asked of the system now; a refresh never prompts the user.
    permissions->refresh();
    return permissions->isGranted(PermissionKind::screenRecording);
}

QList<QJsonObject> OwnedTaskStages::resultsSoFar() const {
    QList<QJsonObject> results;
    results.reserve(m_batch.results().size());
    for (const ToolResponseRecord& record : std::as_const(m_batch.results())) results.append(record.result);
    return results;
}

QCoro::Task<bool> OwnedTaskStages::ownedTaskProviderBlocked(QString key, QList<QJsonObject> pending) {
    // Held here: the session may replace its own copy while this waits.
    const auto stop = calls()->m_directPaths.stopOwnedComputerUseIfProviderBlocked;
    if (!stop) co_return false;
    QCoro::Task<bool> stopping =
        stop(std::move(key), start().authorityEpoch, start().sessionGeneration, std::move(pending));
    co_return co_await std::move(stopping);
}

QCoro::Task<bool> OwnedTaskStages::adoptOwnedComputerUseResult(const ToolBatchGatedCall& executed,
                                                               const QJsonObject& result, bool computerControl) {
    DirectLocalPaths& paths = calls()->m_directPaths;
    const quint64 epoch = start().authorityEpoch;
    const qint64 generation = start().sessionGeneration;
    if (std::optional<OwnedComputerUseWorkflow>& live = paths.ownedComputerUseWorkflow;
        computerControl && live && live->belongsTo(epoch, generation)) {
        const auto asksVisual = [&result](const char* key) {
            return result.value(QLatin1String(key)).toString() == QLatin1String("list_controls_visual");
        };
        if (asksVisual("next_required_action") || asksVisual("automatic_recovery"))
            live->requiresVisualObservation = true;
        else if (executed.tool == ToolName::listScreenElements &&
                 result.value(QStringLiteral("status")).toString() == QLatin1String("succeeded"))
            live->requiresVisualObservation = false;
    }
    // A task the model's own listing started is never adopted: only the local path that read
    // the user's words makes a workflow, since a workflow lends its authority to the steps.

    if (!computerControl || result.value(QStringLiteral("computer_use_complete")).toBool()) co_return true;
    const auto& cachedKey = calls()->m_services.cachedAPIKey;
    std::optional<QString> key = cachedKey ? cachedKey() : std::nullopt;
    if (!key) co_return true;
    QList<QJsonObject> pending = resultsSoFar();
    pending.append(result);
    QCoro::Task<bool> stopping = ownedTaskProviderBlocked(std::move(*key), std::move(pending));
    co_return !co_await std::move(stopping);
}

QCoro::Task<> OwnedTaskStages::recordOwnedComputerUseStep(const ToolBatchCallGate& gate,
                                                          const ToolBatchGatedCall& executed,
                                                          const QJsonObject& result) {
    DirectLocalPaths& paths = calls()->m_directPaths;
    VoiceTurn& turn = calls()->m_host.turn();
    const quint64 epoch = start().authorityEpoch;
    const qint64 generation = start().sessionGeneration;
    const QString status = result.value(QStringLiteral("status")).toString();
    const bool batchTurnNow = calls()->m_host.sessionGeneration() == generation && turn.epoch() == epoch;

    // The user's spoken answer to the delivery's question settles the checkpoint.
    if (gate.boundConfirmation && paths.appDelivery.serves(epoch) && batchTurnNow && paths.ownedComputerUseWorkflow &&
        paths.ownedComputerUseWorkflow->epoch == epoch) {
        if (status == QLatin1String("cancelled") || status == QLatin1String("denied")) {
            paths.appDelivery.retire();
            turn.clearReplySuppression(LocalReplySuppression::directAppDelivery);
            if (turn.localReceiptAssistantSuppressionTailEpoch() == epoch)
                turn.clearLocalReceiptAssistantSuppressionTail();
        } else {
            paths.ownedComputerUseWorkflow->awaitingUserTurnResolution = false;
            paths.ownedComputerUseWorkflow->controllerTurnPending = false;
        }
    }

    const QString name = executed.wireText();
    if (OwnedComputerUseSteps* steps = paths.ownedComputerUse) {
        steps->recordProgress(name, executed.args, result, epoch, generation);
        steps->recordTransition(name, result, epoch, generation);
    }
    const auto currentWorkflow = [&paths, epoch, generation]() -> OwnedComputerUseWorkflow* {
        std::optional<OwnedComputerUseWorkflow>& live = paths.ownedComputerUseWorkflow;
        return live && live->belongsTo(epoch, generation) ? &*live : nullptr;
    };
    if (const QJsonValue token = result.value(QStringLiteral("task_token")); token.isString())
        if (OwnedComputerUseWorkflow* workflow = currentWorkflow()) workflow->taskToken = token.toString();

    if (executed.tool == ToolName::finishComputerUse) {
        const QJsonValue verification = result.value(QStringLiteral("goal_verification_token"));
        const QJsonValue taskToken = executed.args.value(QStringLiteral("task_token"));
        if (status == QLatin1String("pending_verification") && verification.isString() && taskToken.isString())
            if (OwnedComputerUseSteps* steps = paths.ownedComputerUse)
                steps->awaitGoalVerification(PendingComputerUseGoalVerification{epoch, generation, taskToken.toString(),
                                                                                verification.toString()});
        if (result.value(QStringLiteral("failure_code")).toString() ==
            QLatin1String("computer_control_goal_judge_unavailable")) {
            const auto& cachedKey = calls()->m_services.cachedAPIKey;
            // The judge may be down because the provider is: if so, the task stops here.
            if (std::optional<QString> key = cachedKey ? cachedKey() : std::nullopt; key && !key->isEmpty()) {
                QList<QJsonObject> pending = resultsSoFar();
                pending.append(result);
                QCoro::Task<bool> stopping = ownedTaskProviderBlocked(std::move(*key), std::move(pending));
                co_await std::move(stopping);
                if (!calls()) co_return;
            }
        }
    }

    if (executed.tool == ToolName::openApp && status == QLatin1String("succeeded") &&
        result.value(QStringLiteral("verified")).toBool())
        if (const QJsonValue app = executed.args.value(QStringLiteral("name")); app.isString())
            if (OwnedComputerUseWorkflow* workflow = currentWorkflow()) workflow->currentAppName = app.toString();
}

void OwnedTaskStages::rewriteToVisualFallback(ToolBatchCallGate& gate, const QString& appName) {
    std::optional<OwnedComputerUseWorkflow>& live = calls()->directPaths().ownedComputerUseWorkflow;
    if (live) live->requiresVisualObservation = true;
    gate.regate(ToolName::listScreenElements,
                QJsonObject{{QStringLiteral("name"), appName}, {QStringLiteral("visual"), true}});
}

}  // namespace qm
