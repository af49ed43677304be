#include "ComputerUse/Observation/ObservationResults.h"

#include <QJsonArray>

#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

namespace qm::ObservationResults {
namespace {

using Kind = ComputerUseDriverError::Kind;

QJsonObject nothingDone(const QString& status, const QString& error, const QString& failureCode) {
    return {{"status", status},
            {"verified", true},
            {"effect_committed", false},
            {"failure_code", failureCode},
            {"error", error}};
}

QJsonObject windowlessSurface(const QString& message) {
    return {
        {"status", "unsupported"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "computer_control_windowless_surface"},
        {"error", message},
        {"requires_user_action", false},
        {"retryable_without_user", false},
        {"repeat_same_effect", false},
        {"automatic_recovery", "choose_available_native_tool_or_shortcut"},
        {"note",
         "Do not repeat list_controls for this windowless surface. Continue using a supported native route if one can "
         "fulfill the request; otherwise explain this specific platform limitation."},
    };
}

QJsonObject cancelledResult(bool partial) {
    QJsonObject result{
        {"status", "cancelled"},
        {"verified", !partial},
        {"effect_committed", false},
        {"partial_changes_possible", partial},
        {"side_effect_may_have_started", partial},
        {"note", partial ? "Stopped. An already-started effect may have completed; no further effects were sent."
                         : "Stopped before the next effect."},
    };
    return ComputerControlOutcomeJudge::annotate(result);
}

}  // namespace

QJsonObject failureResult(const ComputerUseDriverError& error, PartialChanges partialChanges,
                          EarlierEffect earlierEffect, bool cancelled) {
    const bool partialChangesPossible = partialChanges == PartialChanges::possible;
    const bool earlierEffectSent = earlierEffect == EarlierEffect::sent;
    if (error.kind == Kind::surfaceUnavailable) return windowlessSurface(error.description());
    if (cancelled || error.isCancellation()) return cancelledResult(partialChangesPossible);
    QJsonObject result{
        {"error", ComputerUseDriverError::visibleDetail(error.description())},
        {"status", partialChangesPossible ? "uncertain" : "failed"},
        {"verified", false},
    };
    if (partialChangesPossible) {
        result.insert("partial_changes_possible", true);
        result.insert("side_effect_may_have_started", true);
    } else {
        result.insert("effect_committed", false);
    }
    if (error.kind == Kind::observationUnresolved) {
        result.insert("failure_code", "computer_control_window_ax_unresolved");
        result.insert("automatic_recovery", "open_app_then_list_controls");
        result.insert("next_required_action", "open_app_then_list_controls");
    }
    if (error.kind == Kind::driverRefused) {
        // Refused before any input: nothing may have started, whatever the call's kind.
        if (const std::optional<QJsonObject> platform =
                ComputerControlPolicy::platformRefusalOutcome(error.refusalCode);
            platform && !earlierEffectSent) {
            result.remove("partial_changes_possible");
            result.remove("side_effect_may_have_started");
            for (auto it = platform->begin(); it != platform->end(); ++it) result.insert(it.key(), it.value());
            return ComputerControlOutcomeJudge::annotate(result, QStringLiteral("computer_control_wayland_input"));
        }
        if (const std::optional<QJsonObject> stale =
                ComputerControlPolicy::staleRefusalOutcome(error.refusalCode, earlierEffectSent)) {
            if (!earlierEffectSent) {
                result.remove("partial_changes_possible");
                result.remove("side_effect_may_have_started");
            }
            for (auto it = stale->begin(); it != stale->end(); ++it) result.insert(it.key(), it.value());
        }
    }
    return ComputerControlOutcomeJudge::annotate(result, partialChangesPossible
                                                             ? QStringLiteral("computer_control_effect_unverified")
                                                             : QStringLiteral("computer_control_runtime_retryable"));
}

QJsonObject permissionResult() {
    // The step names the Linux route, as the router's Accessibility blocker does.
    return ComputerControlOutcomeJudge::annotate(nothingDone(
        QStringLiteral("needs_user"),
        QStringLiteral("Accessibility is off. Run Quillmere in an X11 session or GNOME on Wayland so it can act in "
                       "other apps, then ask me again."),
        QStringLiteral("accessibility_permission_missing")));
}

QJsonObject staleControlResult() {
    QJsonObject result = nothingDone(QStringLiteral("failed"),
                                     QStringLiteral("That app control changed or expired. Inspect the app again "
                                                    "before acting."),
                                     QStringLiteral("computer_control_snapshot_stale"));
    result.insert("automatic_recovery", "list_controls");
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject staleTaskResult() {
    QJsonObject result = nothingDone(QStringLiteral("failed"),
                                     QStringLiteral("That Computer Control task changed or expired. Start by "
                                                    "inspecting the requested app again."),
                                     QStringLiteral("computer_control_task_stale"));
    result.insert("automatic_recovery", "list_controls_without_old_task_token");
    return ComputerControlOutcomeJudge::annotate(result);
}

bool observationMayRecoverAfterRestart(const ComputerUseDriverError& error) {
    switch (error.kind) {
    case Kind::failedToStart:
    case Kind::exited:
    case Kind::callFailed:
    case Kind::malformedResponse:
    case Kind::observationUnresolved: return true;
    default: return false;
    }
}

QJsonObject appNotRunningResult(const std::optional<QString>& requestedName) {
    const QString error = requestedName
                              ? QStringLiteral("No running app matched ") + *requestedName +
                                    QStringLiteral(
                                        ". Resolve and open that app, then continue with list_controls in this "
                                        "same request.")
                              : QStringLiteral(
                                    "No eligible frontmost app was available. Resolve the intended app and "
                                    "continue with list_controls.");
    QJsonObject result = nothingDone(QStringLiteral("failed"), ComputerUseDriverError::visibleDetail(error),
                                     QStringLiteral("computer_control_app_not_running"));
    result.insert("automatic_recovery", "open_app_then_list_controls");
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject ambiguousTargetResult(const QString& requestedName, const QStringList& names) {
    const QString error = requestedName + QStringLiteral(" matches more than one running app: ") +
                          names.join(QStringLiteral(", ")) +
                          QStringLiteral(". The user must name the exact app or bring it to the front.");
    QJsonObject result = nothingDone(QStringLiteral("needs_user"), ComputerUseDriverError::visibleDetail(error),
                                     QStringLiteral("computer_control_target_ambiguous"));
    QJsonArray matches;
    for (const QString& name : names) matches.append(ComputerUseDriverError::visibleDetail(name));
    result.insert("matches", matches);
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject targetDeniedResult(const QString& denial) {
    return ComputerControlOutcomeJudge::annotate(
        nothingDone(QStringLiteral("denied"), denial, QStringLiteral("computer_control_target_denied")));
}

QJsonObject screenRecordingMissingResult() {
    // Screen capture on this desktop needs an X11 session, as the screenshot tools say.
    return ComputerControlOutcomeJudge::annotate(nothingDone(
        QStringLiteral("needs_user"),
        QStringLiteral(
            "Screen Recording is off. Run Quillmere in an X11 session, or on Wayland with the desktop portal, so "
            "it can see the screen, then retry the visual Computer Control step."),
        QStringLiteral("screen_recording_permission_missing")));
}

QString failureCaseName(const ComputerUseDriverError& error) {
    for (const QString& piece : error.description().split(u'(')) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return QStringLiteral("unknown");
}

}  // namespace qm::ObservationResults
