#include "Orchestrator/Gate/ScreenGateStages.h"

#include <QFileInfo>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Binding/ScreenTargetBinder.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateBindingsJsonValues.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcScreenPayload, "payload")
QM_LOGGING_CATEGORY(lcScreenGrounding, "screen-grounding")

using GateResults::failedResult;
using IntentAuthority::integerArgument;
using IntentAuthority::stringArgument;

const QString kTaskToken = QStringLiteral("task_token");
const QString kName = QStringLiteral("name");

// Nothing of the call was done: the error says which observation to repeat.
QJsonObject unverifiedNothing(const QString& error, std::optional<QString> failureCode = std::nullopt) {
    return failedResult(error, {.verified = true, .nothingCommitted = true, .failureCode = std::move(failureCode)});
}

}  // namespace

ComputerUseCallIdentity ScreenGateStages::identity(const GateCall& call) {
    return ScreenTools::callIdentity(call.context);
}

void ScreenGateStages::merge(GateCall& call, const QJsonObject& answer) {
    QJsonObject keyed = GateBindingsJson::withScreenBindings({}, call.bindings);
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        if (it.key().startsWith(u'_'))
            keyed.insert(it.key(), it.value());
        else
            call.args.insert(it.key(), it.value());
    }
    const GateBindings merged = GateBindingsJson::read(keyed);
    call.bindings.screenControl = merged.screenControl;
    call.bindings.typingTarget = merged.typingTarget;
    call.bindings.visualPoint = merged.visualPoint;
    call.bindings.keyboard = merged.keyboard;
    call.bindings.task = merged.task;
}

bool ScreenGateStages::activeComputerControlTask(const Orchestrator& gate, const GateCall& call) {
    const ToolExecutionContext& context = call.context;
    ComputerUseDriver* driver = gate.m_gate.computerUseDriver;
    if (!driver || !context.conversationID || !context.sessionGeneration || !context.userIntentEpoch) return false;
    return driver->hasActiveTask(*context.conversationID, *context.sessionGeneration, *context.userIntentEpoch);
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::bind(QPointer<Orchestrator> gate, GateCall& call) {
    switch (call.name) {
    case ToolName::openApp: co_return appContinuation(*gate, call);
    case ToolName::listScreenElements: co_return listingContinuation(*gate, call);
    case ToolName::clickScreenPoint: co_return co_await visualPoint(gate, call);
    case ToolName::clickElement: co_return co_await control(gate, call);
    case ToolName::clickElementSequence: co_return co_await controlSequence(gate, call);
    case ToolName::scrollScreenElements: co_return co_await scrollWindow(gate, call);
    case ToolName::deliverAppPrompt: co_return co_await taskEditorDelivery(gate, call);
    case ToolName::typeText: co_return co_await typingTarget(gate, call);
    case ToolName::pressKeys: co_return co_await shortcutTarget(gate, call);
    case ToolName::computerDriver: driverTarget(*gate, call); co_return std::nullopt;
    default: co_return std::nullopt;
    }
}

void ScreenGateStages::driverTarget(const Orchestrator& gate, GateCall& call) {
    // Bound afresh for every call; a call whose process runs no application binds nothing,
    // and its input actions find no application in the user's words.
    call.bindings.driver = {};
    const DriverToolVocabulary::DecodedCall driverCall = DriverToolVocabulary::decodedCall(call.args);
    if (!driverCall.arguments) return;
    const std::optional<qint64> pid = DriverToolVocabulary::targetProcess(*driverCall.arguments);
    const auto& running = gate.m_gate.runningApplication;
    if (!pid || *pid <= 0 || !running) return;
    const std::optional<RunningApplication> application = running(*pid);
    if (!application) return;
    call.bindings.driver.pid = *pid;
    call.bindings.driver.frontmost = application->active;
    if (!application->name.trimmed().isEmpty()) call.bindings.driver.app = application->name;
    if (const QString program = QFileInfo(application->executable).fileName(); !program.isEmpty())
        call.bindings.driver.program = program;
}

std::optional<QJsonObject> ScreenGateStages::appContinuation(Orchestrator& gate, GateCall& call) {
    const std::optional<QString> token = stringArgument(call.args, kTaskToken);
    // Without a task token the application is opened as any other.
    if (!token) return std::nullopt;
    ComputerUseDriver* driver = gate.m_gate.computerUseDriver;
    const std::optional<QJsonObject> binding =
        driver ? driver->appContinuationBinding(*token, stringArgument(call.args, kName), identity(call))
               : std::nullopt;
    if (binding) {
        merge(call, *binding);
        return std::nullopt;
    }
    return gate.endCall(call,
                        unverifiedNothing(QStringLiteral("That Computer Control task did not authorize opening this "
                                                         "app. Start a fresh request that names the app.")),
                        true);
}

std::optional<QJsonObject> ScreenGateStages::listingContinuation(Orchestrator& gate, GateCall& call) {
    const std::optional<QString> token = stringArgument(call.args, kTaskToken);
    if (!token) return std::nullopt;
    const std::optional<QString> name = stringArgument(call.args, kName);
    ComputerUseDriver* driver = gate.m_gate.computerUseDriver;
    const std::optional<QJsonObject> binding =
        driver ? driver->continuationBinding(*token, name, identity(call)) : std::nullopt;
    if (binding) {
        merge(call, *binding);
        return std::nullopt;
    }
    // A fresh request that names the application starts a new task instead.
    const ToolExecutionContext& context = call.context;
    const bool finalPlan = (context.hasFinalComputerUseEnvelope() && !context.containsUntrustedContent) ||
                           context.hasFinalGeminiSemanticEnvelope();
    if (finalPlan && !name.value_or(QString()).trimmed().isEmpty()) {
        call.args.remove(kTaskToken);
        return std::nullopt;
    }
    QJsonObject refusal = unverifiedNothing(QStringLiteral("That Computer Control task changed or expired. Inspect "
                                                           "the requested app again to begin a fresh task."),
                                            QStringLiteral("computer_control_task_stale"));
    refusal.insert(QStringLiteral("automatic_recovery"), QStringLiteral("list_controls_without_old_task_token"));
    qCInfo(lcScreenPayload, "list_screen_elements EARLY-FAIL computer_control_task_stale");
    return gate.endCall(call, refusal, true);
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::visualPoint(QPointer<Orchestrator> gate, GateCall& call) {
    // On Wayland no point of another window can be clicked, however fresh its image.
    const auto refused = [&gate] {
        ComputerUseDriver* driver = gate->m_gate.computerUseDriver;
        return driver && driver->pointInputRefused()
                   ? unverifiedNothing(QStringLiteral(
                         "This is a Wayland session: it lets no application click at a point in another app's "
                         "window, so nothing was clicked. List the app's controls and use one of them instead."))
                   : unverifiedNothing(QStringLiteral("That visual target no longer matches the same app-window "
                                                      "image. Inspect the app visually again before clicking."));
    };
    const std::optional<QString> token = stringArgument(call.args, QStringLiteral("visual_snapshot_token"));
    const std::optional<qint64> x = integerArgument(call.args, QStringLiteral("x_permille"));
    const std::optional<qint64> y = integerArgument(call.args, QStringLiteral("y_permille"));
    const std::optional<QString> target = stringArgument(call.args, QStringLiteral("target"));
    ComputerUseDriver* driver = gate->m_gate.computerUseDriver;
    // The binder is not asked about a point the call does not name in full.
    if (!token || !x || !y || !target || target->trimmed().isEmpty() || !driver)
        co_return gate->endCall(call, refused(), true);

    VisualPointRequest request{
        .visualSnapshotToken = *token,
        .xPermille = *x,
        .yPermille = *y,
        .pointerAction = stringArgument(call.args, QStringLiteral("pointer_action")).value_or(QStringLiteral("click")),
        .toXPermille = integerArgument(call.args, QStringLiteral("to_x_permille")),
        .toYPermille = integerArgument(call.args, QStringLiteral("to_y_permille")),
        // A list of anything but strings names no modifiers.
        .modifiers = GateBindingsJson::Values::texts(call.args, QStringLiteral("modifiers")).value_or(QStringList()),
    };
    auto binding = driver->visualPointBinding(std::move(request), identity(call));
    const std::optional<QJsonObject> bound = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    if (!bound) co_return gate->endCall(call, refused(), true);
    merge(call, *bound);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::control(QPointer<Orchestrator> gate, GateCall& call) {
    auto binding = gate->screenBinder().bindScreenElementTargetInTask(call.args, call.context);
    const std::optional<ScreenTargetBinder::ControlBinding> bound = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    if (!bound)
        co_return gate->endCall(call,
                                failedResult(QStringLiteral("That screen control is no longer the same target. List "
                                                            "the screen elements again before clicking.")),
                                true);
    call.bindings.screenControl = bound->control;
    call.bindings.task = bound->task;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::controlSequence(QPointer<Orchestrator> gate, GateCall& call) {
    auto binding = gate->screenBinder().bindScreenElementSequenceTarget(call.args, call.context);
    const ScreenTargetBinder::SequenceBinding attempt = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    if (attempt.binding) {
        call.bindings.screenControl = *attempt.binding;
        co_return std::nullopt;
    }
    qCInfo(lcScreenGrounding, "Computer Use sequence binding rejected failure_code=%s",
           qUtf8Printable(attempt.failureCode));
    QJsonObject refusal = unverifiedNothing(QStringLiteral("That button sequence no longer matches one stable app "
                                                           "window. Inspect the app again before acting."),
                                            attempt.failureCode);
    refusal.insert(QStringLiteral("automatic_recovery"), QStringLiteral("list_controls"));
    co_return gate->endCall(call, ComputerControlOutcomeJudge::annotate(refusal), true);
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::scrollWindow(QPointer<Orchestrator> gate, GateCall& call) {
    auto binding = gate->screenBinder().bindComputerControlWindow(call.args, call.context);
    const std::optional<ScreenTargetBinder::WindowBinding> bound = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    if (bound) {
        call.bindings.screenControl = bound->control;
        call.bindings.task = bound->task;
        call.bindings.directAppScroll = false;
    } else {
        // No window of its own: the application in front is scrolled directly.
        call.args.remove(QStringLiteral("snapshot_token"));
        call.bindings.directAppScroll = true;
    }
    co_return std::nullopt;
}

}  // namespace qm
