#include <gtest/gtest.h>

#include <QJsonArray>

#include "DispatchAuthority/ComputerControl/ComputerControlBatchSupervisor.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRetrySupervisor.h"
#include "DispatchAuthority/ComputerControl/ComputerUseWorkflowStallPolicy.h"

using namespace qm;
using namespace qm::ComputerControlRetrySupervisor;

namespace {

QString identity(const QString& name, const QJsonObject& args, std::optional<std::uint64_t> epoch = 3) {
    return actionIdentity(name, args, epoch).value_or(QStringLiteral("<none>"));
}

QString field(const QString& identity, int index) { return identity.split(QLatin1Char('|')).value(index); }

}  // namespace

TEST(ComputerControlRetrySupervisor, DigestsAreTheFirstTwelveBytesOfSha256) {
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8");
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de");
}

TEST(ComputerControlRetrySupervisor, BuildsTheEightFieldIdentity) {
    EXPECT_EQ(actionIdentity("list_screen_elements", {}, 1), std::nullopt);
    const QJsonObject args{{"_resolved_computer_control_task_token", "task"},
                           {"task_token", "ignored"},
                           {"_resolved_app", " Text\u00C9dit "},
                           {"name", "other"},
                           {"_resolved_pid", 412},
                           {"_resolved_computer_control_window_id", 9.0},
                           {"direction", " DOWN "}};
    EXPECT_EQ(identity("scroll_screen_elements", args),
              "3|computer-use|" + digest("task") + "|scroll_screen_elements|textedit|412|9|scroll:down");
    EXPECT_EQ(identity("Wait_Somewhere", {}, std::nullopt),
              "0|computer-use|" + digest("no-task") + "|wait_somewhere||-1|-1|operation:wait_somewhere");
    EXPECT_EQ(field(identity("x", {{"task_token", "t"}, {"_resolved_pid", 1.5}}), 2), digest("t"));
    EXPECT_EQ(field(identity("x", {{"_resolved_pid", 1.5}}), 5), "-1");
}

TEST(ComputerControlRetrySupervisor, ActionPartsSeparateDifferentEffects) {
    const QString noElement = identity("click_element", {});
    EXPECT_EQ(field(noElement, 7), "press:" + digest("") + ":element:" + digest(":-1"));
    EXPECT_EQ(field(identity("click_element", {{"snapshot_token", "s"}, {"number", 4}, {"value", "v"}}), 7),
              "press:" + digest("v") + ":element:" + digest("s:4"));
    EXPECT_EQ(field(identity("click_element",
                             {{"_resolved_computer_control_element_token", "e"}, {"control_action", "show_menu"}}),
                    7),
              "show_menu:" + digest("") + ":element:" + digest("e"));

    EXPECT_EQ(field(identity("click_element_sequence",
                             {{"_resolved_computer_control_sequence_tokens", QJsonArray{"a", "b"}}}),
                    7),
              "elements:" + digest(QStringLiteral("a\u0001b")));

    EXPECT_EQ(field(identity("click_screen_point", {{"x_permille", 500},
                                                    {"_resolved_pointer_modifiers", QJsonArray{"shift", "cmd"}},
                                                    {"visual_snapshot_token", "v"}}),
                    7),
              "visual:click:-1:-1:shift+cmd:" + digest("v") + ":500:-1");
    EXPECT_EQ(
        field(identity("click_screen_point", {{"x_permille", 500}, {"_resolved_visual_x", 12}}), 7).split(':').value(6),
        "12");

    const QJsonObject typing{
        {"_resolved_element_ax_role", "AXTextArea"}, {"_resolved_element_title", "Message"}, {"text", "hi"}};
    QJsonObject replacing = typing;
    replacing.insert("replace", true);
    EXPECT_EQ(field(identity("type_text", typing), 7),
              "editor:" + digest(QStringLiteral("AXTextArea\u0001Message\u0001")) + ":" + digest("hi") +
                  ":insert:deduplicate");
    EXPECT_NE(identity("type_text", typing), identity("type_text", replacing));
    EXPECT_NE(identity("type_text", typing, 3), identity("type_text", typing, 4));

    EXPECT_EQ(identity("press_keys", {{"keys", "Cmd + Shift + K"}}),
              identity("press_keys", {{"keys", QStringLiteral("\u2318\u21E7k")}}));
    EXPECT_EQ(field(identity("press_keys", {{"keys", "Cmd + Shift + K"}}), 7),
              "keys:window:ctrl+shift+k:" + digest(""));
    EXPECT_EQ(field(identity("press_keys", {{"keys", " Hello "},
                                            {"_resolved_computer_control_element_token", "e"},
                                            {"_resolved_menu_path", QJsonArray{"File", "Save"}}}),
                    7),
              "keys:" + digest("e") + ":hello:" + digest(QStringLiteral("File\u0001Save")));

    EXPECT_EQ(field(identity("open_app", {{"name", "Notes"}}), 7), "open:notes");
    EXPECT_EQ(field(identity("open_app", {{"_resolved_app", "Safari"}}), 7), "open:safari");
    EXPECT_EQ(field(identity("finish_computer_use", {}), 7), "finish:" + digest("phase-one"));
}

TEST(ComputerControlRetrySupervisor, CountsOnlyFailuresThatMayHaveActed) {
    const struct {
        const char* name;
        const char* tool;
        QJsonObject result;
        bool expected;
    } cases[] = {
        {"clean failure", "click_element", {{"status", "failed"}, {"error", "x"}}, false},
        {"committed failure",
         "click_element",
         {{"status", "failed"}, {"error", "x"}, {"effect_committed", true}},
         true},
        {"effect may have started", "type_text", {{"error", "x"}, {"side_effect_may_have_started", true}}, true},
        {"partial changes", "type_text", {{"error", "x"}, {"partial_changes_possible", true}}, true},
        {"uncertain without error", "click_element", {{"status", "uncertain"}}, true},
        {"success", "click_element", {{"status", "succeeded"}, {"effect_committed", true}}, false},
        {"scrolling", "scroll_screen_elements", {{"status", "uncertain"}, {"effect_committed", true}}, false},
        {"browser scrolling", "scroll_browser", {{"status", "uncertain"}}, false},
        {"observation", "list_screen_elements", {{"status", "uncertain"}}, false},
        {"flag of another type", "click_element", {{"error", "x"}, {"effect_committed", "true"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureCountsTowardBrake(c.tool, c.result), c.expected);
    }
}

TEST(ComputerUseWorkflowStallPolicy, CountsVerifiedProgressAndFailedObservations) {
    using namespace ComputerUseWorkflowStallPolicy;
    EXPECT_EQ(stoppedToolResult().value("failure_code"), "computer_use_stopped");
    EXPECT_EQ(supersededByUserToolResult().value("status"), "cancelled");
    EXPECT_EQ(supersededByUserToolResult().value("error"),
              "Superseded by the user's newer request. Do not retry this step; respond to what the user just said.");

    const struct {
        const char* name;
        const char* tool;
        QJsonObject result;
        bool verified;
    } cases[] = {
        {"observation", "list_screen_elements", {{"status", "succeeded"}, {"verified", true}}, false},
        {"no-op relaunch", "open_app", {{"already_frontmost", true}, {"requested_outcome_verified", true}}, false},
        {"relaunch", "open_app", {{"status", "succeeded"}, {"verified", true}}, true},
        {"succeeded without verified", "click_element", {{"status", "succeeded"}}, false},
        {"post-action change, whatever the status",
         "click_element",
         {{"status", "failed"}, {"post_action_change_verified", true}},
         true},
        {"a false proof key does not end the test",
         "type_text",
         {{"requested_outcome_verified", false}, {"submission_accepted", true}},
         true},
        {"status of another type", "click_element", {{"status", 1}, {"verified", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectVerified(c.tool, c.result), c.verified);
    }

    EXPECT_EQ(nextFailedObservationCount(2, "list_screen_elements", {{"status", "failed"}}), 3);
    EXPECT_EQ(nextFailedObservationCount(2, "list_screen_elements", {{"status", "succeeded"}}), 0);
    EXPECT_EQ(nextFailedObservationCount(2, "click_element", {{"status", "failed"}}), 2);
    EXPECT_EQ(nextFailedObservationCount(2, "click_element", {{"status", "succeeded"}, {"verified", true}}), 0);
}

TEST(ComputerControlBatchSupervisor, ReplaysOnlyForCallsWithoutATaskOfTheirOwn) {
    using ComputerControlBatchSupervisor::shouldReplayObservation;
    EXPECT_TRUE(shouldReplayObservation(true, std::nullopt));
    EXPECT_TRUE(shouldReplayObservation(true, QStringLiteral("   ")));
    EXPECT_FALSE(shouldReplayObservation(true, QStringLiteral("task-1")));
    EXPECT_FALSE(shouldReplayObservation(false, std::nullopt));
}
