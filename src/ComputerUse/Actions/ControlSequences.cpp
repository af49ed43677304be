#include "ComputerUse/Actions/ControlSequences.h"

#include <QJsonArray>

#include "ComputerUse/Actions/ActionReads.h"
#include "ComputerUse/Actions/HostAXBridge.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/SnapshotBinder.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlSequencePolicy.h"
#include "Platform/RunningApplications.h"

namespace qm::ComputerControl {
namespace {

using SequenceOutcome = HostAXSemanticExecutionResult;

QJsonObject sequenceRejectedResult() {
    return annotated({{"error",
                       "That control sequence changed or contains a navigation-style target. Inspect the app again "
                       "before acting."},
                      {"status", "failed"},
                      {"verified", true},
                      {"effect_committed", false},
                      {"failure_code", "computer_control_sequence_rejected"},
                      {"automatic_recovery", "list_controls"}});
}

void insertSequencePressed(QJsonObject& result, const QStringList& pressed) {
    result.insert("controls_pressed", qint64(pressed.size()));
    result.insert("clicked_controls", QJsonArray::fromStringList(pressed));
}

QJsonObject sequenceIndeterminateResult(const SequenceOutcome& outcome) {
    QJsonObject result{
        {"error",
         "The bounded semantic sequence returned an indeterminate reply after its recorded prefix. Quillmere will "
         "inspect the app and will not replay it."},
        {"status", "uncertain"},
        {"verified", false},
        {"effect_committed", true},
        {"partial_changes_possible", true},
        {"side_effect_may_have_started", true},
        {"attempted_control", outcome.attempted},
        {"sequence_complete", false},
        {"execution_path", "host_ax_semantic"},
        {"local_effect_duration_ms", outcome.durationMilliseconds},
        {"continue_computer_use", true},
        {"next_required_action", "list_controls_visual"},
        {"automatic_recovery", "list_controls_visual"},
        {"failure_code", "computer_control_effect_indeterminate"},
    };
    insertSequencePressed(result, outcome.pressed);
    return annotated(result);
}

QJsonObject sequenceUnreadResult(const SequenceOutcome& outcome) {
    QJsonObject result{
        {"error",
         "Every semantic activation request returned, but the final app state could not be read. Quillmere will "
         "re-observe without replaying it or claiming completion."},
        {"status", "uncertain"},
        {"verified", false},
        {"effect_committed", true},
        {"partial_changes_possible", true},
        {"side_effect_may_have_started", true},
        {"sequence_complete", true},
        {"execution_path", "host_ax_semantic"},
        {"local_effect_duration_ms", outcome.durationMilliseconds},
        {"continue_computer_use", true},
        {"next_required_action", "list_controls_visual"},
        {"automatic_recovery", "list_controls_visual"},
        {"failure_code", "computer_control_verification_unavailable"},
    };
    insertSequencePressed(result, outcome.pressed);
    return annotated(result);
}

// A finished run: `changed` when the reads saw the window change as required; the
// in-process run's duration, none after the daemon's clicks.
QJsonObject sequenceFinishedResult(const ControlSnapshot& snapshot, const QStringList& pressed, bool changed,
                                   std::optional<double> inProcessDuration) {
    const bool inProcess = inProcessDuration.has_value();
    QJsonObject result{
        {"status", changed ? "succeeded" : "uncertain"},
        {"verified", changed},
        {"effect_committed", true},
        {"action_delivery_verified", changed},
        {"requested_outcome_verified", false},
        {"continue_computer_use", true},
        {"next_required_action", changed ? "list_controls" : "list_controls_visual"},
        {"app", snapshot.target.appName},
        {"window", snapshot.windowTitle},
        {"sequence_complete", true},
        {"post_action_change_verified", changed},
        {"execution_path", inProcess ? "host_ax_semantic" : "cua_driver_fallback"},
    };
    insertSequencePressed(result, pressed);
    if (inProcess) {
        result.insert("local_effect_duration_ms", *inProcessDuration);
        result.insert("automatic_recovery", changed ? "list_controls" : "list_controls_visual");
        result.insert("note", changed ? "The bounded semantic sequence completed and one fresh CUA observation "
                                        "independently detected the resulting app-state change. Continue to final "
                                        "goal verification."
                                      : "Every bound activation was attempted, but the final CUA observation did not "
                                        "prove an app-state change. Inspect once and never replay the sequence.");
    } else {
        result.insert("note", changed ? "The bounded fallback sequence completed and every step produced an "
                                        "independently observed state change. Continue to final goal verification."
                                      : "Every fallback activation request returned, but not every step produced an "
                                        "independently observed change. Inspect the app once now; do not replay the "
                                        "sequence or claim completion.");
    }
    return annotated(result);
}

QJsonObject sequenceChangedResult(const QStringList& pressed) {
    const bool any = !pressed.isEmpty();
    QJsonObject result{
        {"error",
         "The next control in the sequence was no longer unique, so Quillmere stopped after the completed prefix."},
        {"status", any ? "uncertain" : "failed"},
        {"verified", !any},
        {"effect_committed", any},
        {"partial_changes_possible", any},
        {"side_effect_may_have_started", any},
        {"failure_code", "computer_control_sequence_changed"},
        {"automatic_recovery", "list_controls_visual"},
    };
    insertSequencePressed(result, pressed);
    return annotated(result);
}

QJsonObject sequenceStoppedResult(const ComputerUseDriverError& error, const QStringList& pressed, bool cancelled) {
    const bool any = !pressed.isEmpty();
    QJsonObject result = ObservationResults::failureResult(error, PartialChanges{any}, EarlierEffect{any}, cancelled);
    if (!any) return result;
    insertSequencePressed(result, pressed);
    result.insert("sequence_complete", false);
    result.insert("effect_committed", true);
    result.insert("automatic_recovery", "list_controls_visual");
    result.insert("next_required_action", "list_controls_visual");
    result.insert("note",
                  "The bounded sequence stopped after the recorded prefix. Inspect the current app once and continue "
                  "only from the unfinished suffix; never replay the recorded controls.");
    return annotated(result);
}

}  // namespace

bool ControlSequences::snapshotIsLive(const ControlSnapshot& snapshot) const {
    // What makes any snapshot usable at effect time, whatever its age: the same app
    // instance still runs and its control session is live.
    const std::shared_ptr<RunningApplications>& running = m_services.environment.desktop.running;
    if (!running || !running->isAlive(snapshot.target.processIdentifier)) return false;
    const auto listed = running->runningApplications();
    if (!listed) return false;
    const auto same = std::ranges::find_if(*listed, [&](const RunningApplication& application) {
        return application.pid == snapshot.target.processIdentifier;
    });
    if (same == listed->end() || snapshot.target.appId.isEmpty() || same->id != snapshot.target.appId) return false;
    return m_services.host.sessionSocket(snapshot.target).has_value();
}

std::optional<ControlSnapshot> ControlSequences::boundSnapshot(const QJsonObject& args, const QString& token) {
    ObservationStore& store = m_services.store;
    const auto stored = store.boundSequenceSnapshots().find(token);
    if (stored == store.boundSequenceSnapshots().end())
        return m_services.binder.validSnapshot(token, std::nullopt, args);
    // Spent whatever happens next; kept only while its app and session are still the same.
    ControlSnapshot snapshot = stored->second;
    store.releaseSequenceSnapshot(token);
    if (!snapshotIsLive(snapshot)) return std::nullopt;
    return snapshot;
}

QCoro::Task<QJsonObject> ControlSequences::clickBoundControlSequence(QJsonObject args,
                                                                     ComputerControlEffectContext effect) {
    const QJsonValue token = args.value("snapshot_token");
    const QJsonValue boundToken = args.value(GateKeys::kSnapshotToken);
    const QJsonValue tokens = args.value(GateKeys::kComputerControlSequenceTokens);
    const QJsonValue numbers = args.value("numbers");
    if (!token.isString() || !boundToken.isString() || token.toString() != boundToken.toString() || !tokens.isArray() ||
        !numbers.isArray())
        co_return ObservationResults::staleControlResult();
    QStringList elementTokens;
    for (const QJsonValue& each : tokens.toArray()) {
        if (!each.isString()) co_return ObservationResults::staleControlResult();
        elementTokens.append(each.toString());
    }
    for (const QJsonValue& each : numbers.toArray())
        if (!integerValue(each)) co_return ObservationResults::staleControlResult();
    if (elementTokens.isEmpty() || elementTokens.size() != numbers.toArray().size() ||
        elementTokens.size() > maximumControls)
        co_return ObservationResults::staleControlResult();
    const std::optional<ControlSnapshot> snapshot = boundSnapshot(args, token.toString());
    if (!snapshot || snapshot->publicToken != token.toString() ||
        integerValue(args.value(GateKeys::kPid)) != snapshot->target.processIdentifier ||
        integerValue(args.value(GateKeys::kComputerControlWindowID)) != snapshot->windowID)
        co_return ObservationResults::staleControlResult();

    std::vector<Control> controls;
    for (const QString& elementToken : elementTokens) {
        const auto found = std::ranges::find_if(snapshot->controls, [&](const Control& control) {
            return control.elementToken == elementToken && control.enabled;
        });
        if (found == snapshot->controls.end() || !ComputerControlSequencePolicy::allows(found->axRole))
            co_return sequenceRejectedResult();
        controls.push_back(*found);
    }

    // Spent before the first effect, whichever way the run goes.
    m_services.store.setControlSnapshot(std::nullopt);
    auto pressing = m_services.hostAX.hostAXPressSequence(*snapshot, controls, effect);
    const SequenceOutcome outcome = co_await pressing;
    if (outcome.kind == SequenceOutcome::Kind::rejectedBeforeEffect) {
        auto fallback = pressThroughDaemon(*snapshot, std::move(controls), args, effect);
        QJsonObject result = co_await fallback;
        co_return result;
    }
    if (outcome.kind == SequenceOutcome::Kind::uncertain) co_return sequenceIndeterminateResult(outcome);
    auto reading = readFreshWindow(m_services, *snapshot, effect);
    const std::expected<FreshWindow, ComputerUseDriverError> fresh = co_await reading;
    if (!fresh) co_return sequenceUnreadResult(outcome);
    co_return sequenceFinishedResult(*snapshot, outcome.pressed,
                                     fresh->semanticSignature != snapshot->semanticSignature,
                                     outcome.durationMilliseconds);
}

QCoro::Task<QJsonObject> ControlSequences::pressThroughDaemon(ControlSnapshot snapshot, std::vector<Control> controls,
                                                              QJsonObject args, ComputerControlEffectContext effect) {
    ObservationStore& store = m_services.store;
    QStringList pressed;
    QString previousSignature = snapshot.semanticSignature;
    std::vector<Control> latest = snapshot.controls;
    bool everyStepChanged = true;
    for (const Control& control : controls) {
        const std::optional<Control> live = SnapshotBinder::uniqueMatchingControl(
            control, latest, SnapshotBinder::Editing::any, SnapshotBinder::WindowTree::complete);
        if (!live || !ComputerControlSequencePolicy::allows(live->axRole)) {
            store.setControlSnapshot(std::nullopt);
            co_return sequenceChangedResult(pressed);
        }
        const QJsonObject arguments{{"element_token", live->elementToken},
                                    {"pid", args.value(GateKeys::kPid)},
                                    {"window_id", args.value(GateKeys::kComputerControlWindowID)},
                                    {"delivery_mode", "background"}};
        auto clicking = m_services.host.callDaemon(QStringLiteral("click"), arguments, effect);
        const std::expected<QJsonObject, ComputerUseDriverError> reply = co_await clicking;
        if (!reply) {
            store.setControlSnapshot(std::nullopt);
            co_return sequenceStoppedResult(reply.error(), pressed, effect.isCancelled());
        }
        pressed.append(live->title);
        auto reading = readFreshWindow(m_services, snapshot, effect);
        std::expected<FreshWindow, ComputerUseDriverError> fresh = co_await reading;
        if (!fresh) {
            store.setControlSnapshot(std::nullopt);
            co_return sequenceStoppedResult(fresh.error(), pressed, effect.isCancelled());
        }
        everyStepChanged = everyStepChanged && fresh->semanticSignature != previousSignature;
        previousSignature = fresh->semanticSignature;
        latest = std::move(fresh->parsed.controls);
    }
    store.setControlSnapshot(std::nullopt);
    co_return sequenceFinishedResult(snapshot, pressed, everyStepChanged, std::nullopt);
}

}  // namespace qm::ComputerControl
