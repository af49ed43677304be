// The listing and the task rules over a scripted daemon and a simulated desktop.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QUuid>

#include "ComputerUse/Observation/ObservationRig.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using namespace std::chrono_literals;

class ControlListingTest : public ::testing::Test {
protected:
    QJsonObject list(ControlListing::Request request, ComputerUseCallIdentity context = {},
                     ControlListing::FrameHandler frames = {}) {
        std::optional<QJsonObject> result;
        auto task = rig.listing.observeControls(std::move(request), std::move(context), std::move(frames))
                        .then([&](QJsonObject r) { result = std::move(r); });
        EXPECT_TRUE(waitUntil([&] {
            rig.clock.advance(10ms);
            return result.has_value();
        }));
        return result.value_or(QJsonObject{});
    }
    ControlListing::Request named(QString app) {
        ControlListing::Request request;
        request.appName = std::move(app);
        return request;
    }

    ObservationRig rig;
};

TEST_F(ControlListingTest, ListsTheFirstPageOfA250ButtonWindowUnderAnUpperCaseToken) {
    rig.desktop->install(editorWithButtons(250));
    const QJsonObject result = list(named("Editor"));
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    const QStringList lines = elementLines(result);
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.first(), "1. [button] B1");
    EXPECT_EQ(result.value("matching_control_count").toInteger(), 250);
    EXPECT_EQ(result.value("next_control_offset").toInteger(), 100);
    const QString token = result.value("snapshot_token").toString();
    EXPECT_EQ(token, token.toUpper());
    EXPECT_FALSE(QUuid::fromString(token).isNull());
    EXPECT_EQ(result.value("app").toString(), "Editor");
    EXPECT_FALSE(result.contains("task_token"));  // no final turn, no task
    ASSERT_TRUE(rig.store.controlSnapshot().has_value());
    EXPECT_EQ(rig.store.controlSnapshot()->controls.size(), 250u);
    const std::vector<FakeCuaRequest> reads = [&] {
        std::vector<FakeCuaRequest> kept;
        for (const FakeCuaRequest& call : rig.host.calls)
            if (call.name == "get_window_state") kept.push_back(call);
        return kept;
    }();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads.front().args.value("max_elements").toInteger(), 700);
    EXPECT_EQ(reads.front().args.value("max_depth").toInteger(), 24);
    EXPECT_EQ(reads.front().args.value("timeout_ms").toInteger(), 3000);
    EXPECT_FALSE(reads.front().args.value("include_screenshot").toBool());
}

TEST_F(ControlListingTest, AnAppThatIsNotRunningOrAmbiguousIsNeverGuessed) {
    rig.desktop->install(editorWithButtons(1, "org.example.AcmeNotes", "Acme Notes"));
    rig.desktop->install(editorWithButtons(1, "org.example.ZenNotes", "Zen Notes"));
    // In front of both, so that neither wins a tie as the frontmost.
    rig.desktop->install(editorWithButtons(1));
    const QJsonObject missing = list(named("Mail"));
    EXPECT_EQ(missing.value("failure_code").toString(), "computer_control_app_not_running");
    EXPECT_EQ(missing.value("error").toString(),
              "No running app matched Mail. Resolve and open that app, then continue with list_controls in this same "
              "request.");
    EXPECT_EQ(missing.value("automatic_recovery").toString(), "open_app_then_list_controls");

    const QJsonObject ambiguous = list(named("Notes"));
    EXPECT_EQ(ambiguous.value("status").toString(), "needs_user");
    EXPECT_EQ(ambiguous.value("failure_code").toString(), "computer_control_target_ambiguous");
    EXPECT_EQ(ambiguous.value("matches").toArray(), (QJsonArray{"Acme Notes", "Zen Notes"}));
    EXPECT_TRUE(rig.host.starts.empty());
}

TEST_F(ControlListingTest, PermissionsAreCheckedBeforeAnything) {
    rig.desktop->install(editorWithButtons(1));
    rig.permissions->accessibilityTrusted = false;
    EXPECT_EQ(list(named("Editor")).value("failure_code").toString(), "accessibility_permission_missing");
    rig.permissions->accessibilityTrusted = true;
    rig.permissions->screenCaptureAllowed = false;
    ControlListing::Request visual = named("Editor");
    visual.includeVisual = true;
    const QJsonObject screen = list(visual);
    EXPECT_EQ(screen.value("failure_code").toString(), "screen_recording_permission_missing");
    EXPECT_TRUE(
        screen.value("error").toString().startsWith("Screen Recording is off. Run Quillmere in an X11 session"));
    EXPECT_TRUE(rig.host.starts.empty());
}

TEST_F(ControlListingTest, ARestartableFailureIsTriedThreeTimesWithGrowingWaitsThenReported) {
    rig.desktop->install(editorWithButtons(1));
    rig.store.setControlSnapshot(ControlSnapshot{.publicToken = "OLD"});
    for (int i = 0; i < 3; ++i)
        rig.host.startFailures.push_back(
            ComputerUseDriverError::make(ComputerUseDriverError::Kind::failedToStart, "cua-driver refused to start"));
    std::optional<QJsonObject> result;
    auto task = rig.listing.observeControls(named("Editor"), {}, {}).then([&](QJsonObject r) { result = r; });
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.host.starts.size(), 1u);
    EXPECT_FALSE(rig.store.snapshot("OLD"));  // a failed attempt ends every earlier token
    rig.clock.advance(79ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.host.starts.size(), 1u);
    rig.clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return rig.host.starts.size() == 2u; }));
    rig.clock.advance(159ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.host.starts.size(), 2u);
    rig.clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(rig.host.starts.size(), 3u);
    EXPECT_EQ(rig.host.resets.size(), 2u);
    EXPECT_EQ(result->value("status").toString(), "failed");
    EXPECT_EQ(result->value("failure_code").toString(), "computer_control_runtime_retryable");
    EXPECT_EQ(result->value("error").toString(),
              "Computer Control could not start. local control service refused to start");
}

TEST_F(ControlListingTest, AFrameTheVoiceRefusesLeavesNoImageAndNoScreenshotFile) {
    rig.desktop->install(editorWithButtons(3));
    ControlListing::Request visual = named("Editor");
    visual.includeVisual = true;
    int offered = 0;
    const QJsonObject result = list(visual, {}, [&](const QByteArray& jpeg) {
        offered += jpeg.isEmpty() ? 0 : 1;
        return false;
    });
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_EQ(result.value("visual_unavailable_reason").toString(), "frame_delivery_refused");
    EXPECT_FALSE(result.contains("visual_snapshot_token"));
    ASSERT_TRUE(rig.store.controlSnapshot().has_value());
    EXPECT_FALSE(rig.store.controlSnapshot()->visualJPEG.has_value());
    EXPECT_TRUE(rig.host.folderEntries().isEmpty());
    bool asked = false;
    for (const FakeCuaRequest& call : rig.host.calls)
        if (call.name == "get_window_state" && call.args.value("include_screenshot").toBool()) asked = true;
    EXPECT_TRUE(asked);
}

TEST_F(ControlListingTest, AnAcceptedFrameIsKeptAndAnnounced) {
    rig.desktop->install(editorWithButtons(3));
    ControlListing::Request visual = named("Editor");
    visual.includeVisual = true;
    const QJsonObject result =
        list(visual, finalTurn("press B1 in the editor"), [](const QByteArray&) { return true; });
    EXPECT_EQ(result.value("visual_snapshot_token").toString(), result.value("snapshot_token").toString());
    EXPECT_EQ(result.value("visual_width").toInteger(), 800);
    EXPECT_TRUE(rig.store.taskUsedVisualEvidence());
    EXPECT_TRUE(rig.host.folderEntries().isEmpty());
}

TEST_F(ControlListingTest, ACaptureOnlyRefusalGivesThePlainAccessibilityRead) {
    rig.desktop->install(editorWithButtons(2));
    rig.host.callAnswer =
        [](const QString& tool,
           const QJsonObject& args) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
        if (tool != "get_window_state" || !args.value("include_screenshot").toBool()) return std::nullopt;
        return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::driverRefused,
                                                            "The capture exceeds its limit."));
    };
    ControlListing::Request visual = named("Editor");
    visual.includeVisual = true;
    const QJsonObject result = list(visual, {}, [](const QByteArray&) { return true; });
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_EQ(result.value("visual_unavailable_reason").toString(), "capture_refused");
    EXPECT_FALSE(result.contains("visual_snapshot_token"));
    EXPECT_EQ(elementLines(result).size(), 2);
}

TEST_F(ControlListingTest, AListingInAFinalTurnOpensATaskWithLeaseAndEvidence) {
    rig.desktop->install(editorWithButtons(2));
    const QJsonObject first = list(named("Editor"), finalTurn("press B2 in the editor"));
    const QString task = first.value("task_token").toString();
    ASSERT_FALSE(task.isEmpty());
    EXPECT_EQ(task, task.toUpper());
    EXPECT_TRUE(
        first.value("note").toString().endsWith(" Reuse task_token on the next list_controls call in this same task."));
    ASSERT_TRUE(rig.store.windowLease().has_value());
    EXPECT_EQ(rig.store.goalEvidenceByWindow().size(), 1u);
    EXPECT_TRUE(rig.store.goalEvidenceByWindow().begin()->second.semanticState.startsWith("[push button] B1: \n"));

    ControlListing::Request again = named("Editor");
    again.taskToken = task;
    const QJsonObject second = list(again, finalTurn("press B2 in the editor"));
    EXPECT_EQ(second.value("task_token").toString(), task);
    EXPECT_EQ(rig.store.controlSnapshots().size(), 2u);

    again.taskToken = QStringLiteral("NOT-THE-TASK");
    const QJsonObject stale = list(again, finalTurn("press B2 in the editor"));
    EXPECT_EQ(stale.value("failure_code").toString(), "computer_control_task_stale");
    again.taskToken = task;
    EXPECT_EQ(list(again, {}).value("failure_code").toString(), "computer_control_task_stale");
}

TEST_F(ControlListingTest, AnotherAppJoinsTheTaskOnlyWhenTheWordsNameItAsAWholeWord) {
    rig.desktop->install(editorWithButtons(1));
    rig.desktop->install(editorWithButtons(1, "org.example.Mail", "Mail"));
    const QString task =
        list(named("Editor"), finalTurn("write the email in the editor")).value("task_token").toString();
    ASSERT_FALSE(task.isEmpty());
    const Target mail{"org.example.Mail", "Mail", rig.desktop->pidOf("org.example.Mail")};
    const TaskAuthorization stored = *rig.store.taskAuthorization();
    EXPECT_FALSE(rig.tasks.continuationAllows(mail, finalTurn("write the email in the editor"), stored));
    EXPECT_TRUE(rig.tasks.continuationAllows(mail, finalTurn("then send it with Mail"), stored));
    EXPECT_TRUE(rig.tasks.continuationAllows(mail, finalTurn("use org.example.mail now"), stored));

    // Without the name, a listing of the other app opens a new task instead of joining.
    const QString other =
        list(named("Mail"), finalTurn("write the email in the editor")).value("task_token").toString();
    EXPECT_NE(other, task);
    ControlListing::Request old = named("Editor");
    old.taskToken = task;
    EXPECT_EQ(list(old, finalTurn("write the email in the editor")).value("failure_code").toString(),
              "computer_control_task_stale");
}

TEST_F(ControlListingTest, TasksTransferToTheNextTurnAndRetireInTheirOwnScopeOnly) {
    rig.desktop->install(editorWithButtons(1));
    const QString task = list(named("Editor"), finalTurn("press B1 in the editor", 4)).value("task_token").toString();
    ASSERT_FALSE(task.isEmpty());
    EXPECT_TRUE(rig.tasks.hasActiveTask("C1", 1, 4));
    EXPECT_EQ(rig.tasks.activeTaskOriginalGoal("C1", 1, 4), "press B1 in the editor");
    EXPECT_TRUE(rig.tasks.activeTaskOwnership("C1", 1, 4).has_value());
    EXPECT_FALSE(rig.tasks.activeTaskOwnership("C1", 1, 5).has_value());

    EXPECT_FALSE(rig.tasks.transferActiveTask("C1", 1, 4, 6, "now the editor again"));
    EXPECT_FALSE(rig.tasks.transferActiveTask("C1", 1, 4, 5, "now something else"));
    EXPECT_TRUE(rig.tasks.hasActiveTask("C1", 1, 4));
    EXPECT_TRUE(rig.tasks.transferActiveTask("C1", 1, 4, 5, "now the Editor again"));
    EXPECT_EQ(rig.store.taskAuthorization()->publicToken, task);
    EXPECT_FALSE(rig.store.controlSnapshot().has_value());
    EXPECT_EQ(rig.store.goalEvidenceByWindow().size(), 1u);

    rig.tasks.retireActiveTask("C1", 1, 4);
    EXPECT_TRUE(rig.tasks.hasActiveTask("C1", 1, 5));
    rig.tasks.retireActiveTask("C1", 1, 5);
    EXPECT_FALSE(rig.store.taskAuthorization().has_value());
    EXPECT_TRUE(rig.store.goalEvidenceByWindow().empty());
}

TEST_F(ControlListingTest, ContinuationsAcrossTurnsNeedATrustedFinalCall) {
    rig.desktop->install(editorWithButtons(1));
    const QString task = list(named("Editor"), finalTurn("press B1 in the editor", 4)).value("task_token").toString();
    ComputerUseCallIdentity next = finalTurn("and again in the editor", 5);
    ComputerUseCallIdentity tainted = next;
    tainted.containsUntrustedContent = true;
    EXPECT_FALSE(rig.tasks.continuationBinding(task, "Editor", tainted).has_value());
    ComputerUseCallIdentity noCall = next;
    noCall.callID.clear();
    EXPECT_FALSE(rig.tasks.continuationBinding(task, "Editor", noCall).has_value());
    // In its own scope a task app continues even for a tainted call.
    EXPECT_TRUE(rig.tasks
                    .continuationBinding(task, "Editor",
                                         [] {
                                             ComputerUseCallIdentity same = finalTurn("press B1 in the editor", 4);
                                             same.containsUntrustedContent = true;
                                             return same;
                                         }())
                    .has_value());

    const std::optional<QJsonObject> moved = rig.tasks.continuationBinding(task, "Editor", next);
    ASSERT_TRUE(moved.has_value());
    const QString renewed = moved->value("task_token").toString();
    EXPECT_NE(renewed, task);
    EXPECT_EQ(moved->value(GateKeys::kComputerControlTaskEpoch).toInteger(), 5);
    EXPECT_TRUE(TaskAuthority::taskBindingMatches({"C1", 1, 5}, *moved));
    EXPECT_FALSE(TaskAuthority::taskBindingMatches({"C1", 1, 4}, *moved));
    EXPECT_TRUE(rig.store.goalEvidenceByWindow().empty());

    EXPECT_FALSE(rig.tasks.appContinuationBinding(renewed, "  ", next).has_value());
    ComputerUseCallIdentity spoken = finalTurn("open the Editor", 5, ComputerUseFinalPlan::none);
    EXPECT_TRUE(rig.tasks.appContinuationBinding(renewed, "Editor", spoken).has_value());
    spoken.userIntent = "open it";
    EXPECT_FALSE(rig.tasks.appContinuationBinding(renewed, "Editor", spoken).has_value());
}

TEST_F(ControlListingTest, AnUnresolvedTreeIsReadAgainAndBroughtForwardOnlyForATaskApp) {
    rig.desktop->install(editorWithButtons(1));
    int reads = 0;
    int resolvedFrom = 1000;
    rig.host.callAnswer = [&](const QString& tool,
                              const QJsonObject&) -> std::optional<std::expected<QJsonObject, ComputerUseDriverError>> {
        if (tool != "get_window_state" || ++reads >= resolvedFrom) return std::nullopt;
        return QJsonObject{{"elements", QJsonArray{}}, {"degraded_reason", "ax_window_unresolved: no window"}};
    };
    const QJsonObject unresolved = list(named("Editor"));
    EXPECT_EQ(unresolved.value("failure_code").toString(), "computer_control_window_ax_unresolved");
    EXPECT_EQ(unresolved.value("next_required_action").toString(), "open_app_then_list_controls");
    EXPECT_EQ(reads, 3 * 4) << "three attempts of one read and three re-reads";
    EXPECT_EQ(rig.host.rewrites, 3);

    // Inside a task that owns the app, the fifth read (the first after bringing it forward) resolves.
    reads = 0;
    resolvedFrom = 5;
    rig.store.replaceTask(rig.tasks.newTask({"C1", 1, 4},
                                            {kObservedEditor, "Editor", rig.desktop->pidOf(kObservedEditor)},
                                            finalTurn("press B1 in the editor")));
    const QJsonObject recovered = list(named("Editor"), finalTurn("press B1 in the editor"));
    EXPECT_EQ(recovered.value("status").toString(), "succeeded");
    EXPECT_EQ(reads, 5);
}

}  // namespace
}  // namespace qm::test
