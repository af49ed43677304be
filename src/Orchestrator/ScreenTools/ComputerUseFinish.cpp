#include "Orchestrator/ScreenTools/ComputerUseDelegation.h"

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/ComputerUseGoalQuestion.h"
#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "DispatchAuthority/ComputerControl/ComputerControlGoalCompletion.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

namespace {

using Judgment = ComputerControlGoalCompletion::Judgment;

QJsonObject unboundFinish() {
    return ComputerControlOutcomeJudge::annotate(
        {{"error", "The Computer Use workflow cannot finish without its exact task capability."},
         {"status", "failed"},
         {"verified", true},
         {"effect_committed", false},
         {"failure_code", "computer_control_finish_unbound"},
         {"automatic_recovery", "list_controls"},
         {"next_required_action", "list_controls"}},
        QStringLiteral("computer_control_finish_unbound"));
}

std::optional<QString> finishArgument(const QJsonObject& args, const QString& key) {
    const QString value = args.value(key).toString().trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// Sufficient only when the judge is sure and says its evidence covers the goal.
Judgment judgmentOf(const std::optional<ComputerUseGoalVerdict>& verdict) {
    if (!verdict) return Judgment::unavailable;
    const bool sufficient = verdict->achieved && verdict->confidence == u"high" && verdict->evidence == u"sufficient";
    return sufficient ? Judgment::achieved : Judgment::notAchieved;
}

// What the finish steps share: the call, its task and the application named.
struct FinishCall {
    QPointer<ComputerUseDriver> driver;
    QPointer<CognitionService> cognition;
    std::function<std::optional<QString>()> cachedAPIKey;
    ComputerUseCallIdentity call;
    ComputerControlEffectContext effect;
    QString taskToken;
    std::optional<QString> appName;
    QString originalGoal;
};

std::optional<QString> cachedKey(const FinishCall& finish) {
    if (!finish.cachedAPIKey) return std::nullopt;
    return finish.cachedAPIKey();
}

QCoro::Task<Judgment> independentJudgment(std::shared_ptr<const FinishCall> finish, QString proof) {
    if (finish->effect.isCancelled() || !finish->driver) co_return Judgment::unavailable;
    const std::optional<ComputerUseDriver::GoalVerificationAuthorization> authorization =
        finish->driver->validGoalVerificationAuthorization(proof, finish->taskToken, finish->appName, finish->call);
    if (!authorization) co_return Judgment::unavailable;
    const std::optional<QString> key = cachedKey(*finish);
    if (!key || key->isEmpty() || !finish->cognition) co_return Judgment::unavailable;
    const QList<ComputerUseGoalEvidence> evidence(authorization->evidence.begin(), authorization->evidence.end());
    auto asking =
        ComputerUseGoalQuestion::ask(*finish->cognition, *key, evidence, finish->originalGoal, finish->effect.stop);
    const std::optional<ComputerUseGoalVerdict> verdict = co_await asking;
    co_return judgmentOf(verdict);
}

}  // namespace

QCoro::Task<QJsonObject> ComputerUseDelegation::finish(QJsonObject args, ToolExecutionContext context,
                                                       EffectCancellationTokenPtr token) {
    const std::shared_ptr<ComputerUseDelegation> keep = shared_from_this();
    if (!token) token = std::make_shared<EffectCancellationToken>();
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const ScreenTools::Services& services = m_tools.services();
    ComputerUseDriver* driver = services.driver;
    if (!driver) co_return ToolResults::notAvailable();

    auto finishing = std::make_shared<FinishCall>();
    finishing->driver = driver;
    finishing->cognition = services.cognition;
    finishing->cachedAPIKey = services.cachedAPIKey;
    finishing->call = ScreenTools::callIdentity(context);
    finishing->effect = ComputerControlEffectContext{token, {}};
    finishing->appName = finishArgument(args, QStringLiteral("name"));
    finishing->originalGoal = context.userIntent;
    std::optional<QString> taskToken = finishArgument(args, QStringLiteral("task_token"));
    if (!taskToken) taskToken = driver->activeTaskToken(finishing->call);
    if (!context.hasFinalComputerUseEnvelope() || context.containsUntrustedContent || !taskToken)
        co_return unboundFinish();
    finishing->taskToken = *taskToken;

    const bool needsVisual = driver->needsVisualGoalEvidence(*taskToken, finishing->call);
    const bool reversible = context.plannerJudgedReversibleFinish && !needsVisual;
    // Looked at without asking: a finish never prompts for Screen Recording.
    const bool visual = !reversible && needsVisual && services.screen.screenRecordingGranted &&
                        services.screen.screenRecordingGranted();
    ControlObservationRequest observation;
    observation.appName = finishing->appName;
    observation.taskToken = finishing->taskToken;
    observation.includeVisual = visual;
    VisionFrameHandler frames;
    if (visual && services.screen.sendVisionFrame) {
        frames = [send = services.screen.sendVisionFrame, token](const QByteArray& jpeg) { return send(jpeg, token); };
    }

    std::shared_ptr<const FinishCall> shared = finishing;
    ComputerControlGoalCompletion::CompletionSteps steps;
    steps.observe = [shared, observation, frames]() -> QCoro::Task<QJsonObject> {
        if (!shared->driver) co_return ToolResults::notAvailable();
        auto observing = shared->driver->observeControls(observation, shared->call, frames);
        co_return co_await observing;
    };
    steps.issueProof = [shared](const QJsonObject& observed) -> std::optional<QString> {
        const QString snapshot = observed.value(QStringLiteral("snapshot_token")).toString();
        if (snapshot.isEmpty() || !shared->driver) return std::nullopt;
        return shared->driver->issueGoalVerification(shared->taskToken, snapshot, shared->appName, shared->call);
    };
    steps.judge = [shared, reversible](QString proof) -> QCoro::Task<Judgment> {
        if (reversible) co_return Judgment::achieved;
        auto judging = independentJudgment(shared, std::move(proof));
        co_return co_await judging;
    };
    steps.consumeProof = [shared](QString proof) -> QCoro::Task<std::optional<QJsonObject>> {
        if (!shared->driver) co_return std::nullopt;
        auto consuming = shared->driver->consumeGoalVerification(std::move(proof), shared->taskToken, shared->appName,
                                                                 shared->call, shared->effect);
        co_return co_await consuming;
    };
    auto running = ComputerControlGoalCompletion::run(finishing->effect, !reversible, std::move(steps));
    co_return co_await running;
}

}  // namespace qm
