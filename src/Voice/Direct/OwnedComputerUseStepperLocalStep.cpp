#include <cmath>
#include <variant>

#include <QJsonArray>
#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/VisibleControlProposalQuestion.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/Authority/ComputerUseNoEditorRecoveryPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlDestinationPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerUseAppPlaybook.h"
#include "DispatchAuthority/ComputerControl/ComputerUseReversibleFinishPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Voice/Direct/OwnedComputerUseStepper.h"
#include "Voice/Dispatch/ComputerUseStepCounter.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/ComputerUseReceiptPresentationPolicy.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcOwnedComputerUseLocalStep, "voice")

namespace qm {

namespace {

using Receipt = OwnedComputerUseWorkflow::ProgressReceipt;

// One tool call a bound proposal comes to.
struct LocalCall {
    ToolName tool = ToolName::clickElement;
    QJsonObject arguments;
    bool reversibleFinish = false;
};

QString workflowContextText(const ComputerUseNoEditorSnapshot& snapshot, const OwnedComputerUseWorkflow& stored) {
    QStringList lines;
    for (const Receipt& receipt : stored.progress)
        lines.append(receipt.action + QStringLiteral(": ") + receipt.outcome);
    return snapshot.visibleContext + QStringLiteral("\nUser-authored destination: ") +
           stored.expectedDestination.value_or(QStringLiteral("none")) +
           QStringLiteral("\nLocally verified prior progress:\n") + lines.join(u'\n');
}

// The fast proposal would press again a control some earlier receipt already pressed.
bool repeatsPressedControl(const NamedAppControlSemanticProposal& proposal, const ComputerUseNoEditorSnapshot& snapshot,
                           const QList<Receipt>& progress) {
    if (proposal.targetKeys.isEmpty()) return false;
    const QString& key = proposal.targetKeys.first();
    const auto candidate = std::ranges::find_if(
        snapshot.controls.candidates, [&](const SemanticNamedAppControlCandidate& c) { return c.key == key; });
    if (candidate == snapshot.controls.candidates.end()) return false;
    return std::ranges::any_of(progress, [&](const Receipt& receipt) {
        return receipt.action.startsWith(u"pressed_control") &&
               receipt.outcome.split(QStringLiteral(" → ")).contains(candidate->title);
    });
}

std::optional<LocalCall> callFor(const ComputerUseNoEditorRecoveryPolicy::Action& action,
                                 const OwnedComputerUseWorkflow& stored, bool fullLane) {
    using namespace ComputerUseNoEditorRecoveryPolicy;
    if (const auto* click = std::get_if<Click>(&action)) {
        LocalCall call;
        if (click->indices.size() == 1) {
            call.tool = ToolName::clickElement;
            call.arguments = {{QStringLiteral("number"), click->indices.first()},
                              {QStringLiteral("snapshot_token"), click->snapshotToken}};
            if (stored.expectedDestination && !stored.expectedDestination->trimmed().isEmpty())
                call.arguments.insert(GateKeys::kExpectedDestination, *stored.expectedDestination);
            return call;
        }
        QJsonArray numbers;
        for (const qint64 index : click->indices) numbers.append(index);
        call.tool = ToolName::clickElementSequence;
        call.arguments = {{QStringLiteral("numbers"), numbers},
                          {QStringLiteral("snapshot_token"), click->snapshotToken}};
        return call;
    }
    if (const auto* finish = std::get_if<Finish>(&action)) {
        QList<ComputerUseReversibleFinishPolicy::Step> steps;
        for (const Receipt& receipt : stored.progress) steps.append({receipt.step, receipt.action, receipt.outcome});
        return LocalCall{
            ToolName::finishComputerUse,
            {{QStringLiteral("name"), stored.currentAppName}, {QStringLiteral("task_token"), finish->taskToken}},
            fullLane && ComputerUseReversibleFinishPolicy::plannerMayFinish(steps)};
    }
    const auto& search = std::get<Search>(action);
    if (!stored.expectedDestination) return std::nullopt;
    const QString& destination = *stored.expectedDestination;
    if (ComputerControlDestinationPolicy::isSelfDestination(destination)) return std::nullopt;
    const QString name = ComputerControlDestinationPolicy::strippedName(
        ComputerControlDestinationPolicy::destinationParts(destination).first);
    if (name.isEmpty()) return std::nullopt;
    return LocalCall{ToolName::typeText,
                     {{QStringLiteral("number"), search.index},
                      {QStringLiteral("snapshot_token"), search.snapshotToken},
                      {QStringLiteral("text"), name},
                      {QStringLiteral("replace"), true},
                      {QStringLiteral("submit"), false},
                      {QStringLiteral("context"), destination}},
                     false};
}

}  // namespace

QCoro::Task<bool> OwnedComputerUseStepper::performLocalStep(OwnedComputerUseWorkflow workflow) {
    QPointer<OwnedComputerUseStepper> self(this);
    VoiceSessionServices& services = m_host.directServices();
    DirectLocalPaths& paths = m_host.directPaths();
    const std::optional<QString> apiKey = m_host.directApiKey();
    if (!services.settings || !services.settings->localComputerUsePlanner() || !apiKey || apiKey->isEmpty())
        co_return false;
    const quint64 epoch = workflow.epoch;
    const qint64 generation = workflow.generation;
    const auto isCurrentStep = [&] {
        return self && m_host.isActive() && !m_host.privacyPurgeInProgress() && m_host.turn().epoch() == epoch &&
               m_host.sessionGeneration() == generation && paths.ownsComputerUseTurn(epoch, generation);
    };
    if (!isCurrentStep()) co_return false;
    {
        const OwnedComputerUseWorkflow& stored = *paths.ownedComputerUseWorkflow;
        if (!stored.taskToken || stored.requiresVisualObservation || stored.awaitingUserTurnResolution ||
            stored.recoveryExhausted)
            co_return false;
    }
    OwnedComputerUseBookkeeping& kept = m_workflow.bookkeeping();
    if (!kept.lastObservation || kept.lastObservation->epoch != epoch || kept.lastObservation->generation != generation)
        co_return false;
    if (const auto& claim = paths.appDelivery.arbiter().claim;
        claim && claim->ownerEpoch == epoch && claim->phase != LocalProviderEffectArbiter::Phase::finishedUnhandled)
        co_return false;

    const QJsonObject observation = kept.lastObservation->value;
    kept.lastObservation.reset();
    if (observation.contains(QStringLiteral("visual_snapshot_token"))) co_return false;
    if (kept.localFinishRejectedEpoch == epoch) {
        kept.localFinishRejectedEpoch.reset();
        co_return false;
    }
    const QString suffix = QStringLiteral(":local-step-") + QString::number(++kept.localStepSerial);
    ToolExecutionContext context = callContext(workflow, suffix);
    ComputerUseDriver* driver = m_session.computerUseDriver();
    if (!driver) co_return false;
    const std::optional<ComputerUseNoEditorSnapshot> snapshot = driver->currentControlPlanningSnapshot(
        observation, paths.ownedComputerUseWorkflow->expectedDestination, ScreenTools::callIdentity(context));
    if (!snapshot) co_return false;
    const QString workflowContext = workflowContextText(*snapshot, *paths.ownedComputerUseWorkflow);
    setActivityHint(QStringLiteral("Computer Use · Planning the next step…"));
    const double planningStart = m_host.uptimeSeconds();
    const std::optional<QString> guidance = ComputerUseAppPlaybook::guide(snapshot->target.appId);

    CognitionService* cognition = services.cognition;
    if (!cognition) co_return false;
    auto fastAsking = VisibleControlProposalQuestion::askFastStep(
        *cognition, *apiKey, workflow.utterance, snapshot->target, snapshot->controls, workflowContext, guidance, 2.5);
    std::optional<NamedAppControlSemanticProposal> proposal = co_await std::move(fastAsking);
    if (!self) co_return true;
    QString lane = QStringLiteral("fast");
    if (!proposal ||
        (isCurrentStep() && repeatsPressedControl(*proposal, *snapshot, paths.ownedComputerUseWorkflow->progress))) {
        lane = QStringLiteral("full");
        if (!isCurrentStep()) co_return true;
        proposal.reset();
        if (!snapshot->controls.candidates.isEmpty()) {
            auto fullAsking =
                VisibleControlProposalQuestion::ask(*cognition, *apiKey, workflow.utterance, snapshot->target,
                                                    snapshot->controls, workflowContext, guidance);
            proposal = co_await std::move(fullAsking);
            if (!self) co_return true;
        }
    }
    if (!isCurrentStep()) co_return true;
    if (!proposal) {
        const std::optional<CognitionProviderBlock> block = cognition->computerUseProviderBlock(*apiKey);
        if (!block) co_return false;
        co_return m_workflow.finishForProviderBlock(*block, apiKey, epoch, generation, {});
    }

    auto checking = driver->noEditorPlanningSnapshotIsCurrent(*snapshot, ScreenTools::callIdentity(context), {});
    const bool currentSnapshotMatches = co_await std::move(checking);
    if (!isCurrentStep()) co_return true;
    const auto action = ComputerUseNoEditorRecoveryPolicy::bind(*proposal, *snapshot, currentSnapshotMatches);
    const std::optional<LocalCall> call =
        action ? callFor(*action, *paths.ownedComputerUseWorkflow, lane == u"full") : std::nullopt;
    if (!call) {
        if (!action)
            qCInfo(
                lcOwnedComputerUseLocalStep, "Computer Use local step deferred to Live operation=%s current=%d",
                qUtf8Printable(DisplayText::singleLine(DisplayText::withControlsShown(proposal->operation.left(32)))),
                currentSnapshotMatches ? 1 : 0);
        co_return false;
    }
    context.plannerJudgedReversibleFinish = call->reversibleFinish;

    const auto planMs = std::lround((m_host.uptimeSeconds() - planningStart) * 1000.0);
    qCInfo(lcOwnedComputerUseLocalStep, "Computer Use local step action=%s lane=%s controls=%ld plan_ms=%ld",
           qUtf8Printable(wireName(call->tool)), qUtf8Printable(lane), static_cast<long>(proposal->targetKeys.size()),
           static_cast<long>(planMs));
    if (const std::optional<QString>& metric = m_host.turn().metricRequestID(); metric && services.requestMetrics)
        services.requestMetrics->markPlannerStep(*metric, lane);
    const int step = m_session.computerUseSteps().next(epoch);
    setActivityHint(
        QStringLiteral("Computer Use · Step ") + QString::number(step) + QStringLiteral(" — ") +
        Orchestrator::activityLabel(wireName(call->tool), call->arguments).remove(QStringLiteral("Computer Use · ")));
    countToolCall(call->tool);
    auto running = runCall(call->tool, call->arguments, context, workflow);
    const QJsonObject result = co_await std::move(running);
    if (!self || !paths.ownsComputerUseTurn(m_host.turn().epoch(), m_host.sessionGeneration()) ||
        !paths.ownsComputerUseTurn(epoch, generation))
        co_return true;
    recordLocalStep(call->tool, call->arguments, result, workflow, step);
    co_return true;
}

void OwnedComputerUseStepper::recordLocalStep(ToolName tool, const QJsonObject& arguments, const QJsonObject& result,
                                              const OwnedComputerUseWorkflow& workflow, int step) {
    DirectLocalPaths& paths = m_host.directPaths();
    const QString name = wireName(tool);
    m_workflow.recordProgress(name, arguments, result, workflow.epoch, workflow.generation);
    m_workflow.recordTransition(name, result, workflow.epoch, workflow.generation);
    if (result.value(QStringLiteral("task_token")).isString() && isCurrent())
        paths.ownedComputerUseWorkflow->taskToken = result.value(QStringLiteral("task_token")).toString();
    if (result.value(QStringLiteral("computer_use_complete")).toBool() && isCurrent())
        m_workflow.complete(result);
    else if (tool == ToolName::finishComputerUse)
        m_workflow.bookkeeping().localFinishRejectedEpoch = workflow.epoch;
    const bool stopped = isCurrent() && (paths.ownedComputerUseWorkflow->recoveryExhausted ||
                                         paths.ownedComputerUseWorkflow->awaitingUserTurnResolution);
    const bool sessionIsCurrent = m_host.isActive() && !m_host.privacyPurgeInProgress() &&
                                  m_host.turn().epoch() == workflow.epoch &&
                                  m_host.sessionGeneration() == workflow.generation &&
                                  paths.ownsComputerUseTurn(workflow.epoch, workflow.generation);
    if (AppState* state = m_host.directServices().state;
        state &&
        ComputerUseReceiptPresentationPolicy::publishStepProgress(*state, step, result, sessionIsCurrent, stopped))
        m_session.computerUseSteps().shown(step);
}

}  // namespace qm
