#include "ComputerUse/Actions/ControlClicking.h"

#include <QJsonArray>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Actions/ControlValueSetting.h"
#include "ComputerUse/Actions/EffectVerification.h"
#include "ComputerUse/Actions/HostAXBridge.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlActivationRecoveryPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

namespace qm::ComputerControl {
namespace {

QM_LOGGING_CATEGORY(lcControlClicking, "computer-control")

using ClickOutcome = HostAXSemanticExecutionResult;

QJsonObject offscreenPlaceholderResult(bool unmappedCopy) {
    const char* error = unmappedCopy ? "The selected control is a hidden copy that is not on screen at all, so no "
                                       "scrolling reveals it. Use the shown control of the same name from a fresh "
                                       "listing. Nothing was clicked."
                                     : "The selected control is an off-screen placeholder. Inspect the window "
                                       "visually, scroll its list to reveal the target, then use a fresh control. "
                                       "Nothing was clicked.";
    return annotated({{"status", "pending"},
                      {"verified", false},
                      {"effect_committed", false},
                      {"continue_computer_use", true},
                      {"next_required_action", "list_controls_visual"},
                      {"automatic_recovery", "list_controls_visual"},
                      {"failure_code", "computer_control_target_offscreen"},
                      {"error", error}});
}

// An in-process activation that may or may not have happened: never to be repeated.
QJsonObject indeterminateActivationResult(const ClickOutcome& outcome, double duration, bool second) {
    return annotated({
        {"error", second ? "The freshly rebound navigation control returned an indeterminate second activation. "
                           "Quillmere will inspect the app instead of risking another click."
                         : "The exact semantic activation returned an indeterminate reply. Quillmere will inspect the "
                           "app instead of risking a duplicate action."},
        {"status", "uncertain"},
        {"verified", false},
        {"effect_committed", true},
        {"partial_changes_possible", true},
        {"side_effect_may_have_started", true},
        {"controls_pressed", qint64(outcome.pressed.size())},
        {"clicked_controls", QJsonArray::fromStringList(outcome.pressed)},
        {"attempted_control", outcome.attempted},
        {"execution_path", "host_ax_semantic"},
        {"local_effect_duration_ms", duration},
        {"continue_computer_use", true},
        {"next_required_action", "list_controls_visual"},
        {"automatic_recovery", "list_controls_visual"},
        {"failure_code",
         second ? "computer_control_navigation_indeterminate" : "computer_control_effect_indeterminate"},
    });
}

std::optional<QString> clickExpectedDestination(const QJsonObject& args) {
    const QJsonValue value = args.value(GateKeys::kExpectedDestination);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

bool selectionIsTheGoal(const QJsonObject& args) {
    const QJsonValue value = args.value("activation");
    return value.isString() && value.toString().compare(u"select", Qt::CaseInsensitive) == 0;
}

}  // namespace

struct ControlClicking::SecondActivation {
    // A result that ends the click at once; otherwise the delivery is to be checked.
    std::optional<QJsonObject> finished;
    Delivery delivery;
};

QCoro::Task<QJsonObject> ControlClicking::clickBoundControl(QJsonObject args, ComputerControlEffectContext effect) {
    std::optional<BoundControl> bound = BoundControl::fromArguments(args, false, m_services);
    if (!bound) co_return ObservationResults::staleControlResult();
    ObservationStore& store = m_services.store;
    if (bound->control.isVirtualized) {
        store.setRequiresVisualObservation(true);
        store.setControlSnapshot(std::nullopt);
        co_return offscreenPlaceholderResult(bound->control.isUnmappedCopy);
    }
    const QJsonValue action = args.value("control_action");
    if (action.isString() && action.toString() != u"press") {
        const QJsonValue value = args.value("value");
        auto mutating = m_values.mutateBoundControl(
            *bound, action.toString(), value.isString() ? std::optional(value.toString()) : std::nullopt, effect);
        QJsonObject mutated = co_await mutating;
        co_return mutated;
    }

    // Spent before the first effect, so that no other call can act on it meanwhile.
    store.setControlSnapshot(std::nullopt);
    auto pressing = m_services.hostAX.hostAXPressSequence(bound->snapshot, {bound->control}, effect);
    const ClickOutcome first = co_await pressing;
    Delivery delivery{QStringLiteral("host_ax_semantic"), false, first.durationMilliseconds, std::nullopt};
    if (first.kind == ClickOutcome::Kind::uncertain) {
        store.setRequiresVisualObservation(true);
        store.setControlSnapshot(std::nullopt);
        co_return indeterminateActivationResult(first, first.durationMilliseconds, false);
    }
    if (first.kind == ClickOutcome::Kind::rejectedBeforeEffect) {
        // Nothing was sent in-process, so the daemon may click once.
        auto clicking = m_services.host.callDaemon(QStringLiteral("click"),
                                                   controlEffectArguments(bound->snapshot, bound->control), effect);
        const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await clicking;
        if (!reply) {
            store.setControlSnapshot(std::nullopt);
            co_return ObservationResults::failureResult(reply.error(), PartialChanges::possible, EarlierEffect::none,
                                                        effect.isCancelled());
        }
        delivery.path = QStringLiteral("cua_driver_fallback");
        delivery.confirmed = deliveryConfirmed(*reply);
    }

    const std::optional<QString> destination = clickExpectedDestination(args);
    auto checking = m_services.verification.verifyPostClickChange(bound->snapshot, bound->control, destination, effect);
    const bool verified = co_await checking;
    if (verified || selectionIsTheGoal(args) ||
        !ComputerControlActivationRecoveryPolicy::isNavigationContainer(bound->control.axRole))
        co_return delivered(*bound, delivery, verified);

    auto rebinding = reboundNavigationControl(bound->snapshot, bound->control, effect);
    std::optional<BoundControl> fresh = co_await rebinding;
    // The fresh snapshot stays this call's own: its token is the spent one.
    if (!fresh) co_return delivered(*bound, delivery, false);
    auto activating = activateAgain(*fresh, delivery, effect);
    const SecondActivation second = co_await activating;
    if (second.finished) co_return *second.finished;
    auto rechecking =
        m_services.verification.verifyPostClickChange(fresh->snapshot, fresh->control, destination, effect);
    const bool seen = co_await rechecking;
    co_return delivered(*bound, second.delivery, seen);
}

QCoro::Task<ControlClicking::SecondActivation> ControlClicking::activateAgain(BoundControl fresh, Delivery delivery,
                                                                              ComputerControlEffectContext effect) {
    ObservationStore& store = m_services.store;
    const auto uncertainAgain = [&](const ClickOutcome& outcome) {
        store.setRequiresVisualObservation(true);
        store.setControlSnapshot(std::nullopt);
        return SecondActivation{indeterminateActivationResult(outcome, delivery.durationMilliseconds, true), {}};
    };
    auto pointing = m_services.hostAX.hostPointerClick(fresh.snapshot, fresh.control, effect);
    const ClickOutcome pointer = co_await pointing;
    delivery.durationMilliseconds += pointer.durationMilliseconds;
    if (pointer.kind == ClickOutcome::Kind::completed) {
        delivery.path = QStringLiteral("host_pointer_click");
        delivery.recovery = QStringLiteral("rebound_pointer_click");
        co_return SecondActivation{std::nullopt, delivery};
    }
    if (pointer.kind == ClickOutcome::Kind::uncertain) co_return uncertainAgain(pointer);

    qCInfo(lcControlClicking, "Computer Control pointer open skipped reason=%s", qUtf8Printable(pointer.reason));
    auto pressing = m_services.hostAX.hostAXPressSequence(fresh.snapshot, {fresh.control}, effect);
    const ClickOutcome press = co_await pressing;
    delivery.durationMilliseconds += press.durationMilliseconds;
    if (press.kind == ClickOutcome::Kind::uncertain) co_return uncertainAgain(press);
    delivery.recovery = QStringLiteral("rebound_single_navigation_activation");
    if (press.kind == ClickOutcome::Kind::completed) co_return SecondActivation{std::nullopt, delivery};

    QJsonObject arguments = controlEffectArguments(fresh.snapshot, fresh.control);
    arguments.insert("count", 1);
    auto clicking = m_services.host.callDaemon(QStringLiteral("click"), arguments, effect);
    const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await clicking;
    if (!reply) {
        store.setControlSnapshot(std::nullopt);
        co_return SecondActivation{ObservationResults::failureResult(reply.error(), PartialChanges::possible,
                                                                     EarlierEffect::sent, effect.isCancelled()),
                                   {}};
    }
    delivery.path = QStringLiteral("cua_driver_fallback");
    delivery.confirmed = delivery.confirmed || deliveryConfirmed(*reply);
    co_return SecondActivation{std::nullopt, delivery};
}

QJsonObject ControlClicking::delivered(const BoundControl& bound, const Delivery& delivery, bool verified) {
    m_services.store.setControlSnapshot(std::nullopt);
    if (!verified) m_services.store.setRequiresVisualObservation(true);
    QJsonObject result{
        {"status", verified ? "succeeded" : "uncertain"},
        {"verified", verified},
        {"effect_committed", true},
        {"action_delivery_verified", verified},
        {"requested_outcome_verified", verified},
        {"continue_computer_use", true},
        {"next_required_action", verified ? "list_controls" : "list_controls_visual"},
        {"app", bound.snapshot.target.appName},
        {"window", bound.snapshot.windowTitle},
        {"clicked", bound.control.title},
        {"post_action_change_verified", verified},
        {"driver_delivery_confirmed", delivery.confirmed},
        {"execution_path", delivery.path},
        {"local_effect_duration_ms", delivery.durationMilliseconds},
        {"note", verified ? "The exact semantic control was activated and Quillmere independently observed the bound "
                            "app/window change."
                          : "The exact semantic activation was accepted, but Quillmere did not independently observe "
                            "its effect. Inspect the app once now and do not repeat the action."},
    };
    if (delivery.recovery) result.insert("activation_recovery", *delivery.recovery);
    if (!verified) result.insert("automatic_recovery", "list_controls_visual");
    return annotated(result);
}

QCoro::Task<std::optional<BoundControl>> ControlClicking::reboundNavigationControl(
    ControlSnapshot snapshot, Control control, ComputerControlEffectContext effect) {
    auto reading = readFreshWindow(m_services, snapshot, effect);
    std::expected<FreshWindow, ComputerUseDriverError> fresh = co_await reading;
    if (!fresh) co_return std::nullopt;
    const std::optional<Control> again = SnapshotBinder::uniqueMatchingControl(
        control, fresh->parsed.controls, SnapshotBinder::Editing::any,
        SnapshotBinder::WindowTree{ComputerControlPolicy::windowTreeIsComplete(fresh->state)});
    if (!again) co_return std::nullopt;
    ControlSnapshot rebound;
    rebound.publicToken = snapshot.publicToken;
    rebound.taskToken = snapshot.taskToken;
    rebound.taskScope = snapshot.taskScope;
    rebound.target = snapshot.target;
    rebound.windowID = snapshot.windowID;
    rebound.windowTitle = snapshot.windowTitle;
    if (Clock* clock = m_services.environment.clock) {
        rebound.capturedAt = clock->uptime();
        rebound.capturedAtDate = clock->now();
    }
    rebound.controls = std::move(fresh->parsed.controls);
    rebound.semanticSignature = fresh->semanticSignature;
    co_return BoundControl{std::move(rebound), *again};
}

}  // namespace qm::ComputerControl
