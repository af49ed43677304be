// Typing into another application, a named-application delivery during a computer-control
// task, and a keyboard shortcut with its menu path.

#include "Orchestrator/Gate/ScreenGateStages.h"

#include <algorithm>
#include <limits>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Binding/ScreenTargetBinder.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateBindingsJsonValues.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcTypingPayload, "payload")

using GateResults::failedResult;
using IntentAuthority::integerArgument;
using IntentAuthority::stringArgument;

const QString kSnapshotTokenArgument = QStringLiteral("snapshot_token");
constexpr qsizetype kMenuPathItems = 16;
constexpr qsizetype kMenuItemCharacters = 200;

// A computer-control refusal that sends the model back to list the controls.
QJsonObject listControlsAgain(const QString& error, const QString& failureCode) {
    QJsonObject refusal = failedResult(error, {.verified = true, .nothingCommitted = true, .failureCode = failureCode});
    refusal.insert(QStringLiteral("automatic_recovery"), QStringLiteral("list_controls"));
    refusal.insert(QStringLiteral("next_required_action"), QStringLiteral("list_controls"));
    return ComputerControlOutcomeJudge::annotate(refusal);
}

QJsonObject genericDeliveryRefused() {
    return listControlsAgain(QStringLiteral("An active Computer Use workflow may not use generic app delivery. "
                                            "Re-observe and type into the exact numbered editor."),
                             QStringLiteral("computer_control_exact_editor_required"));
}

QJsonObject shortcutUnbound() {
    return failedResult(QStringLiteral("The keyboard shortcut could not be bound to one exact frontmost app window."));
}

// A press without any of the user's words could not act wherever it bound: it is refused for
// that, never offered to the model as a window to find again on its own.
QJsonObject shortcutUnbound(const GateCall& call) {
    if (!call.context.userIntent.trimmed().isEmpty()) return shortcutUnbound();
    return GateResults::authorizationDenied(
        IntentAuthority::denialMessage(IntentAuthority::Denial::actionAndDestinationUnbound));
}

// 1 to 16 items, each non-empty and at most 200 user-perceived characters; never trimmed.
bool menuPathWithinLimits(const QStringList& items) {
    if (items.isEmpty() || items.size() > kMenuPathItems) return false;
    return std::ranges::all_of(items, [](const QString& item) {
        return !item.isEmpty() && DisplayText::graphemeCount(item) <= kMenuItemCharacters;
    });
}

// The model's "context" for typing into a computer-control editor, kept only when the
// user's own final words name it: the driver then types only where that destination shows.
std::optional<QString> userNamedDestination(const GateCall& call) {
    const ToolExecutionContext& context = call.context;
    const std::optional<QString> destination = stringArgument(call.args, QStringLiteral("context"));
    if (!destination || destination->trimmed().isEmpty() || context.containsUntrustedContent) return std::nullopt;
    if (!context.hasFinalGeminiSemanticEnvelope() && !context.hasFinalComputerUseEnvelope()) return std::nullopt;
    if (!UnicodeText::find(context.userIntent, *destination)) return std::nullopt;
    return destination;
}

}  // namespace

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::taskEditorDelivery(QPointer<Orchestrator> gate,
                                                                             GateCall& call) {
    const ToolExecutionContext& context = call.context;
    if (!call.activeComputerControlTask ||
        (context.hasFinalCognitionAppDeliveryEnvelope() && !context.containsUntrustedContent))
        co_return std::nullopt;
    const std::optional<QString> text = stringArgument(call.args, GateKeys::kText);
    const QJsonValue destination = call.args.value(QStringLiteral("context"));
    const std::optional<QString> name = stringArgument(call.args, QStringLiteral("name"));
    ComputerUseDriver* driver = gate->m_gate.computerUseDriver;
    if (!text || text->isEmpty() || (destination.isString() && !destination.toString().trimmed().isEmpty()) || !name ||
        !driver)
        co_return gate->endCall(call, genericDeliveryRefused(), true);

    auto binding = driver->activeTaskUnambiguousEditorBinding(identity(call));
    const std::optional<QJsonObject> editor = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    const std::optional<QString> app = editor ? stringArgument(*editor, GateKeys::kApp) : std::nullopt;
    if (!app || !IntentAuthority::sameApplicationName(*name, *app))
        co_return gate->endCall(call, genericDeliveryRefused(), true);

    // Only the text and how it is sent go on; the nested call binds its own editor.
    QJsonObject typing{{GateKeys::kText, *text}};
    for (const QString& key : {QStringLiteral("submit"), QStringLiteral("allow_repeat")})
        if (call.args.contains(key)) typing.insert(key, call.args.value(key));
    ToolExecutionContext nestedContext = call.context;
    if (nestedContext.callID) *nestedContext.callID += QStringLiteral(":task-editor");
    qCInfo(lcTypingPayload, "deliver_app_prompt rebound to the active task's editor");
    auto nested = gate->executeCore(ToolName::typeText, std::move(typing), std::move(nestedContext), call.shouldCancel,
                                    call.effectDidCommit);
    QJsonObject result = co_await std::move(nested);
    // The nested call counted itself; this one only lets go of what it holds.
    if (gate) gate->cleanUp(call);
    co_return result;
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::typingTarget(QPointer<Orchestrator> gate, GateCall& call) {
    if (call.activeComputerControlTask && !call.args.contains(kSnapshotTokenArgument))
        co_return co_await activeTaskEditor(gate, call);

    QJsonObject typing = call.args;
    IntentAuthority::bindTypingConversationReference(typing, call.bindings.app, call.context);
    auto binding = gate->screenBinder().bindTypingTarget(typing, call.context);
    const std::optional<ScreenTargetBinder::TypingBinding> bound = co_await std::move(binding);
    if (!gate) co_return std::nullopt;
    if (bound) {
        call.args = typing;
        call.bindings.screenControl = bound->control;
        call.bindings.typingTarget = bound->typing;
        if (bound->control.computerControl)
            call.bindings.screenControl.expectedDestination = userNamedDestination(call);
        co_return std::nullopt;
    }
    if (IntentAuthority::typingIsScreenGroundingEligible(typing, call.context)) {
        call.args = typing;
        call.bindings.screenGroundingCandidate = true;
        co_return std::nullopt;
    }
    qCInfo(lcTypingPayload, "type_text EARLY-FAIL computer_control_exact_editor_required");
    co_return gate->endCall(call, IntentAuthority::unboundTypingTargetFailure(), true);
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::activeTaskEditor(QPointer<Orchestrator> gate,
                                                                           GateCall& call) {
    ComputerUseDriver* driver = gate->m_gate.computerUseDriver;
    if (driver) {
        auto binding = driver->activeTaskUnambiguousEditorBinding(identity(call));
        const std::optional<QJsonObject> editor = co_await std::move(binding);
        if (!gate) co_return std::nullopt;
        if (editor) {
            merge(call, *editor);
            co_return std::nullopt;
        }
        driver = gate->m_gate.computerUseDriver;
    }
    if (driver) {
        auto observing = driver->activeTaskRecoveryObservation(identity(call));
        const std::optional<QJsonObject> observation = co_await std::move(observing);
        if (!gate) co_return std::nullopt;
        if (observation) co_return gate->endCall(call, *observation, true);
    }
    co_return gate->endCall(call,
                            listControlsAgain(QStringLiteral("The active Computer Use task no longer has one exact "
                                                             "app-window observation."),
                                              QStringLiteral("computer_control_snapshot_stale")),
                            true);
}

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::shortcutTarget(QPointer<Orchestrator> gate, GateCall& call) {
    ComputerUseDriver* driver = gate->m_gate.computerUseDriver;
    const std::optional<QString> token = stringArgument(call.args, kSnapshotTokenArgument);
    const std::optional<qint64> number = integerArgument(call.args, QStringLiteral("number"));
    const bool numbered =
        number && *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max();
    std::optional<QJsonObject> answer;
    if (token && numbered) {
        if (driver) {
            auto binding = driver->controlBinding(int(*number), *token, false, identity(call));
            answer = co_await std::move(binding);
        }
    } else if (token) {
        auto binding = gate->screenBinder().bindComputerControlWindow(call.args, call.context);
        const std::optional<ScreenTargetBinder::WindowBinding> window = co_await std::move(binding);
        if (window) {
            GateBindings bound;
            bound.screenControl = window->control;
            bound.task = window->task;
            answer = GateBindingsJson::withScreenBindings({}, bound);
        }
    } else if (call.activeComputerControlTask) {
        if (driver) {
            auto binding = driver->activeTaskWindowBinding(identity(call));
            answer = co_await std::move(binding);
        }
    } else {
        answer = gate->router().toolkit().keyboardTargetBinding(call.context.userIntent);
    }
    if (!gate) co_return std::nullopt;
    if (!answer) co_return gate->endCall(call, shortcutUnbound(call), true);
    merge(call, *answer);
    co_return menuPath(*gate, call);
}

std::optional<QJsonObject> ScreenGateStages::menuPath(Orchestrator& gate, GateCall& call) {
    // A list of anything but strings is no menu path.
    const std::optional<QStringList> items = GateBindingsJson::Values::texts(call.args, QStringLiteral("menu_path"));
    if (!items) return std::nullopt;
    const ToolExecutionContext& context = call.context;
    const bool finalPlan = context.hasFinalGeminiSemanticEnvelope() ||
                           (context.hasFinalComputerUseEnvelope() && !context.containsUntrustedContent);
    // Only an observed app window of computer control has menus to choose; the frontmost
    // window's binding does not say which.
    if (!finalPlan || !call.bindings.screenControl.computerControl || !menuPathWithinLimits(*items)) {
        gate.cleanUp(call);
        return failedResult(QStringLiteral("The menu path needs one exact observed app window."),
                            {.nothingCommitted = true});
    }
    call.bindings.menuPath = *items;
    return std::nullopt;
}

}  // namespace qm
