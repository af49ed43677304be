#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "Orchestrator/Gate/GateBindingsJson.h"

namespace qm {
namespace gate_bindings_json_tests {

const QString kCard = QStringLiteral("6F1C2B8E-3F7A-4C1E-9A51-0D2B7C9E4A11");
const QString kSource = QStringLiteral("0B3D9C1A-7E2F-4A6B-8C5D-1E9F0A2B3C4D");

// The argument objects the binders write today, each with the model's own arguments beside
// the bound keys.
struct Bound {
    const char* label;
    QJsonObject args;
};

const Bound kBound[] = {
    {"an exact spoken target",
     {{"terminal", "billing"},
      {"text", "run the tests"},
      {"_resolved_terminal_id", kCard},
      {"_resolved_terminal_agent", "codex"},
      {"_resolved_terminal_directory", "/home/user/billing"},
      {"_resolved_terminal_title", "Billing"},
      {"_resolved_terminal_reference_kind", "exact"},
      {"_resolved_terminal_was_focused", false},
      {"_resolved_terminal_outermost_spoken_target", true},
      {"_resolved_terminal_user_reference_kind", "unique_near_spoken_title"}}},
    {"a focused target submitting the authored draft",
     {{"terminal", "this"},
      {"_resolved_terminal_id", kCard},
      {"_resolved_terminal_agent", "claude"},
      {"_resolved_terminal_directory", "/tmp"},
      {"_resolved_terminal_title", "Notes"},
      {"_resolved_terminal_reference_kind", "focused"},
      {"_resolved_terminal_was_focused", true},
      {"_resolved_terminal_draft_identity", "draft-7"},
      {"_resolved_terminal_authored_draft_submit", true}}},
    {"an untitled shell reached through focus, its composer confirmed empty",
     {{"_resolved_terminal_id", kCard},
      {"_resolved_terminal_agent", "shell"},
      {"_resolved_terminal_directory", "/"},
      {"_resolved_terminal_title", ""},
      {"_resolved_terminal_reference_kind", "sole"},
      {"_resolved_terminal_was_focused", true},
      {"_resolved_terminal_outermost_spoken_target", false},
      {"_resolved_terminal_implicit_focus", true},
      {"_cognition_confirmed_empty", true},
      {"_local_terminal_immediate_live_agent_input", true}}},
    {"a read attached by the spoken name",
     {{"_resolved_terminal_id", kCard},
      {"_resolved_terminal_agent", "gemini"},
      {"_resolved_terminal_directory", "/srv"},
      {"_resolved_terminal_title", "Server"},
      {"_resolved_terminal_reference_kind", "exact"},
      {"_resolved_terminal_was_focused", false},
      {"_resolved_terminal_implicit_read", true},
      {"_resolved_terminal_attachment_authority", "spoken_exact"}}},
    {"a handoff from an untitled source",
     {{"instruction", "review it"},
      {"_resolved_terminal_id", kCard},
      {"_resolved_terminal_agent", "codex"},
      {"_resolved_terminal_directory", "/a"},
      {"_resolved_terminal_title", "A"},
      {"_resolved_terminal_reference_kind", "exact"},
      {"_resolved_terminal_was_focused", false},
      {"_resolved_handoff_source_id", kSource},
      {"_resolved_handoff_source_agent", "opencode"},
      {"_resolved_handoff_source_directory", "/b"}}},
    {"a titled handoff source",
     {{"_resolved_handoff_source_id", kSource},
      {"_resolved_handoff_source_agent", "claude"},
      {"_resolved_handoff_source_directory", "/b"},
      {"_resolved_handoff_source_title", "B"}}},
    {"a question whose options have labels",
     {{"_resolved_question_id", "q-1"},
      {"_resolved_question_generation", 4},
      {"_resolved_question_option_labels", QJsonObject{{"yes", "Allow"}, {"no", "Deny"}}}}},
    {"a question without options",
     {{"_resolved_question_id", "q-2"},
      {"_resolved_question_generation", 0},
      {"_resolved_question_option_labels", QJsonObject{}}}},
    {"a planned prompt checked as the complete instruction",
     {{"text", "run the tests"},
      {"_resolved_terminal_id", kCard},
      {"_resolved_terminal_agent", "codex"},
      {"_resolved_terminal_authoritative_payload", true},
      {"_resolved_terminal_delivery_tool", "send_prompt"},
      {"_resolved_terminal_instruction_payload", "run the tests"},
      {"_resolved_terminal_instruction_source", "tell codex to run the tests"},
      {"_resolved_terminal_instruction_target", kCard},
      {"_payload_boundary", "independently_reviewed_terminal_instruction"}}},
    {"a retry of an earlier prompt into a screen-authorised shell",
     {{"_resolved_terminal_conversation_payload", true},
      {"_resolved_terminal_supersession_payload", true},
      {"_resolved_terminal_replan_capability", true},
      {"_resolved_screen_command_authority", true},
      {"_payload_boundary", "screen_grounded"}}},
    {"media cut out of the words",
     {{"title", "Blue"},
      {"_catalog_identities", QJsonArray{QJsonObject{{"title", "Blue"}, {"artist", "Joni Mitchell"}}}},
      {"_authoritative_catalog_identities", QJsonArray{QJsonObject{{"title", "Blue"}}}},
      {"_payload_boundary", "extracted_from_speech"}}},
    {"text typed into another application",
     {{"_resolved_app_conversation_target", true},
      {"_resolved_app_conversation_payload", true},
      {"_resolved_app_authoritative_payload", true},
      {"_resolved_typing_conversation_payload", true},
      {"_payload_layout", "none:newline"},
      {"_payload_submit_mode", "insert_only"},
      {"_payload_boundary", "derived_between_routing_wrappers"}}},
    {"a drag on a window image, in a continued computer-control task",
     {{"target", "Slider"},
      {"task_token", "task-7"},
      {"_resolved_snapshot_token", "v1"},
      {"_resolved_pid", 4242},
      {"_resolved_app", "Mail"},
      {"_resolved_window", "Inbox"},
      {"_resolved_computer_control", true},
      {"_resolved_computer_control_window_id", 7},
      {"_resolved_computer_control_visual", true},
      {"_resolved_pointer_action", "drag"},
      {"_resolved_pointer_modifiers", QJsonArray{"shift"}},
      {"_resolved_visual_x", 10},
      {"_resolved_visual_y", 20},
      {"_resolved_visual_to_x", 30},
      {"_resolved_visual_to_y", 40},
      {"_resolved_visual_width", 400},
      {"_resolved_visual_height", 300},
      {"_resolved_visual_window_x", 0},
      {"_resolved_visual_window_y", 24},
      {"_resolved_visual_window_width", 800},
      {"_resolved_visual_window_height", 600},
      {"_resolved_computer_control_task", true},
      {"_resolved_computer_control_task_token", "task-7"},
      {"_resolved_computer_control_task_conversation", "conversation-1"},
      {"_resolved_computer_control_task_generation", 1},
      {"_resolved_computer_control_task_epoch", 4}}},
    {"a shortcut into the frontmost window of no title",
     {{"keys", "ctrl+s"},
      {"_resolved_keyboard_pid", 4242},
      {"_resolved_keyboard_app", "Mail"},
      {"_resolved_keyboard_window", ""}}},
    {"a menu path, typing to rescue from the screen and a direct scroll",
     {{"_resolved_menu_path", QJsonArray{"File", "Save"}},
      {"_screen_grounding_candidate", true},
      {"_direct_app_scroll", true}}},
    {"typing the user asked to send",
     {{"text", "hello"},
      {"_resolved_typing_token", "T-1"},
      {"_resolved_typing_pid", 4242},
      {"_resolved_typing_app", "Chat"},
      {"_resolved_typing_window", "General"},
      {"_resolved_typing_role", "AXTextArea"},
      {"_composer_send", true}}},
};

TEST(GateBindingsJsonTest, EveryObjectTheBindersWriteSurvivesTheTrip) {
    for (const Bound& bound : kBound) {
        SCOPED_TRACE(bound.label);
        const GateBindings bindings = GateBindingsJson::read(bound.args);
        QJsonObject written = GateBindingsJson::withoutBoundKeys(bound.args);
        GateBindingsJson::writeAll(written, bindings);
        EXPECT_EQ(written, bound.args);
        EXPECT_EQ(GateBindingsJson::read(written), bindings);
    }
}

TEST(GateBindingsJsonTest, TheHandlerSeesOnlyWhatItChecks) {
    GateBindings bindings = GateBindingsJson::read(kBound[0].args);
    bindings.draft.identity = QStringLiteral("draft-7");
    bindings.question.optionLabels = QMap<QString, QString>{{"yes", "Allow"}};
    QJsonObject handed{{"text", "run the tests"}};
    GateBindingsJson::writeHandlerFacing(handed, bindings);
    const QJsonObject expected{{"text", "run the tests"},
                               {"_resolved_terminal_id", kCard},
                               {"_resolved_terminal_agent", "codex"},
                               {"_resolved_terminal_directory", "/home/user/billing"},
                               {"_resolved_terminal_title", "Billing"},
                               {"_resolved_terminal_draft_identity", "draft-7"}};
    EXPECT_EQ(handed, expected);

    // Of the payload marks, only the media identities reach a handler.
    const QJsonArray catalog{QJsonObject{{"title", "Blue"}}};
    const QJsonObject marked{{"_catalog_identities", catalog},
                             {"_authoritative_catalog_identities", catalog},
                             {"_payload_boundary", "extracted_from_speech"},
                             {"_resolved_terminal_authoritative_payload", true},
                             {"_resolved_app_authoritative_payload", true}};
    QJsonObject played{{"title", "Blue"}};
    GateBindingsJson::writeHandlerFacing(played, GateBindingsJson::read(marked));
    EXPECT_EQ(played, (QJsonObject{{"title", "Blue"},
                                   {"_catalog_identities", catalog},
                                   {"_authoritative_catalog_identities", catalog}}));

    QJsonObject unbound{{"text", "hi"}};
    GateBindingsJson::writeHandlerFacing(unbound, GateBindings{});
    EXPECT_EQ(unbound, (QJsonObject{{"text", "hi"}}));
}

TEST(GateBindingsJsonTest, AKeyOfTheWrongTypeIsNoBinding) {
    const QJsonObject mistyped{{"terminal", "billing"},
                               {"_resolved_terminal_id", 7},
                               {"_resolved_terminal_agent", ""},
                               {"_resolved_terminal_directory", QJsonObject{}},
                               {"_resolved_terminal_reference_kind", "nearby"},
                               {"_resolved_terminal_was_focused", "yes"},
                               {"_resolved_terminal_implicit_focus", false},
                               {"_resolved_terminal_attachment_authority", true},
                               {"_resolved_terminal_authored_draft_submit", 1},
                               {"_resolved_handoff_source_agent", "someone"},
                               {"_resolved_question_generation", 1.5},
                               {"_resolved_question_option_labels", QJsonObject{{"yes", 1}}},
                               {"_resolved_terminal_delivery_tool", "no_such_tool"},
                               {"_resolved_terminal_authoritative_payload", "true"},
                               {"_resolved_terminal_instruction_payload", "half of an instruction"},
                               {"_payload_boundary", "made_up"},
                               {"_catalog_identities", "Blue"},
                               {"_resolved_screen_command_authority", 1}};
    EXPECT_EQ(GateBindingsJson::read(mistyped), GateBindings{});
    EXPECT_EQ(GateBindingsJson::withoutBoundKeys(mistyped), (QJsonObject{{"terminal", "billing"}}));
}

}  // namespace gate_bindings_json_tests
}  // namespace qm
