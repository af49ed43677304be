#include <gtest/gtest.h>

#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

using namespace qm;
using namespace qm::IntentAuthority;

// Named, so that these helpers never meet another file's in a unity batch.
namespace typingBindingTest {

namespace {

using test::authority::show;

ToolExecutionContext finalTurn() {
    ToolExecutionContext context;
    context.authorityIsFinal = true;
    context.conversationID = QStringLiteral("conversation-1");
    context.callID = QStringLiteral("call-1");
    context.sessionGeneration = 4;
    context.userIntentEpoch = 9;
    return context;
}

ToolExecutionContext finalVoicePlan() {
    ToolExecutionContext context = finalTurn();
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
    return context;
}

// The task identity the binder stamps for `finalTurn()`, plus the step's own keys.
QJsonObject taskStep(const QJsonObject& step) {
    QJsonObject args{
        {"_resolved_computer_control_task", true},
        {"_resolved_computer_control_task_conversation", "conversation-1"},
        {"_resolved_computer_control_task_generation", 4},
        {"_resolved_computer_control_task_epoch", 9},
        {"_resolved_computer_control_task_token", "task-7"},
    };
    for (auto it = step.begin(); it != step.end(); ++it) args.insert(it.key(), it.value());
    return args;
}

}  // namespace

TEST(TypingBinding, TaskContinuationStepsByTool) {
    struct Case {
        const char* tool;
        QJsonObject step;
        bool bound;
    };
    const auto with = [&](QJsonObject extra) {
        extra.insert("_resolved_computer_control", true);
        return extra;
    };
    const Case cases[] = {
        {"list_screen_elements", {{"task_token", "task-7"}, {"name", "Notes"}}, true},
        {"open_app", {{"task_token", "task-7"}, {"name", "Notes"}}, true},
        {"open_app", {{"task_token", "task-8"}, {"name", "Notes"}}, false},
        {"open_app", {{"task_token", "task-7"}, {"name", "  "}}, false},
        {"open_app", {{"task_token", "task-7"}}, false},
        // click_element reads no task token.
        {"click_element", with({{"_resolved_computer_control_element_token", "e1"}, {"task_token", "other"}}), true},
        {"click_element", {{"_resolved_computer_control_element_token", "e1"}}, false},
        {"click_element", with({{"_resolved_computer_control_element_token", 3}}), false},
        {"click_element_sequence",
         with({{"_resolved_computer_control_sequence_tokens", QJsonArray{"a", "b"}}, {"numbers", QJsonArray{1, 2}}}),
         true},
        {"click_element_sequence",
         with({{"_resolved_computer_control_sequence_tokens", QJsonArray{"a", 2}}, {"numbers", QJsonArray{1, 2}}}),
         false},
        {"click_element_sequence",
         with({{"_resolved_computer_control_sequence_tokens", QJsonArray{"a"}}, {"numbers", QJsonArray{1.5}}}), false},
        {"click_screen_point",
         with({{"_resolved_computer_control_visual", true}, {"_resolved_visual_x", 10}, {"_resolved_visual_y", 20}}),
         true},
        {"click_screen_point",
         with({{"_resolved_computer_control_visual", true}, {"_resolved_visual_x", 10.5}, {"_resolved_visual_y", 20}}),
         false},
        {"click_screen_point", with({{"_resolved_visual_x", 10}, {"_resolved_visual_y", 20}}), false},
        {"scroll_screen_elements", {{"_direct_app_scroll", true}}, true},
        {"scroll_screen_elements", with({{"_resolved_computer_control_window_id", 12}}), true},
        {"scroll_screen_elements", {{"_resolved_computer_control_window_id", 12}}, false},
        // type_text needs the submit flag, either way.
        {"type_text", with({{"_resolved_computer_control_element_token", "e1"}, {"submit", false}}), true},
        {"type_text", with({{"_resolved_computer_control_element_token", "e1"}}), false},
        {"type_text", with({{"_resolved_computer_control_element_token", "e1"}, {"submit", "yes"}}), false},
        // press_keys: a resolved menu path whatever the keys, else a real chord.
        {"press_keys",
         with({{"_resolved_computer_control_window_id", 12},
               {"_resolved_menu_path", QJsonArray{"File", "Save"}},
               {"keys", "nonsense"}}),
         true},
        {"press_keys", with({{"_resolved_computer_control_window_id", 12}, {"keys", "ctrl+s"}}), true},
        {"press_keys", with({{"_resolved_computer_control_window_id", 12}, {"keys", "nonsense"}}), false},
        {"press_keys", with({{"_resolved_computer_control_window_id", 12}}), false},
        {"press_keys", with({{"keys", "ctrl+s"}}), false},
        {"finish_computer_use", {{"task_token", "task-7"}}, true},
        {"finish_computer_use", {{"task_token", "task-8"}}, false},
        {"run_shell", with({{"task_token", "task-7"}}), false},
    };
    for (const Case& c : cases) {
        const QJsonObject args = taskStep(c.step);
        EXPECT_EQ(computerControlTaskContinuationIsBound(c.tool, args, finalTurn()), c.bound) << c.tool << show(args);
    }
}

TEST(TypingBinding, TaskContinuationOnlyWithinTheTurnThatAuthorisedIt) {
    const QJsonObject finish = taskStep({{"task_token", "task-7"}});
    ASSERT_TRUE(computerControlTaskContinuationIsBound("finish_computer_use", finish, finalTurn()));

    const auto changed = [&](const char* key, const QJsonValue& value) {
        QJsonObject args = finish;
        if (value.isUndefined()) {
            args.remove(key);
        } else {
            args.insert(key, value);
        }
        return args;
    };
    const QJsonObject stale[] = {
        changed("_resolved_computer_control_task", false),
        changed("_resolved_computer_control_task_conversation", "conversation-2"),
        changed("_resolved_computer_control_task_generation", 5),
        changed("_resolved_computer_control_task_generation", "4"),
        changed("_resolved_computer_control_task_epoch", 8),
        changed("_resolved_computer_control_task_epoch", -9),
        changed("_resolved_computer_control_task_epoch", 9.5),
        changed("_resolved_computer_control_task_epoch", QJsonValue()),
        changed("_resolved_computer_control_task_token", ""),
    };
    for (const QJsonObject& args : stale) {
        EXPECT_FALSE(computerControlTaskContinuationIsBound("finish_computer_use", args, finalTurn())) << show(args);
    }

    ToolExecutionContext notFinal = finalTurn();
    notFinal.authorityIsFinal = false;
    ToolExecutionContext noEpoch = finalTurn();
    noEpoch.userIntentEpoch.reset();
    // An epoch beyond what a stored number holds exactly never matches a rounded one.
    ToolExecutionContext hugeEpoch = finalTurn();
    hugeEpoch.userIntentEpoch = std::numeric_limits<std::uint64_t>::max();
    QJsonObject hugeArgs = finish;
    hugeArgs.insert("_resolved_computer_control_task_epoch", double(std::numeric_limits<std::uint64_t>::max()));
    for (const auto& [context, args] : {std::pair{notFinal, finish}, {noEpoch, finish}, {hugeEpoch, hugeArgs}}) {
        EXPECT_FALSE(computerControlTaskContinuationIsBound("finish_computer_use", args, context)) << show(args);
    }
}

TEST(TypingBinding, LocallyBoundTargets) {
    const QJsonObject draft{{"_resolved_terminal_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                            {"_resolved_terminal_draft_identity", "draft-1"},
                            {"_resolved_terminal_agent", "codex"},
                            {"_resolved_terminal_directory", "/work"},
                            {"_resolved_terminal_title", "Nova"}};
    EXPECT_TRUE(verifiedTerminalDraftIsLocallyBound(draft));
    const std::pair<const char*, QJsonValue> badDrafts[] = {
        {"_resolved_terminal_id", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
        {"_resolved_terminal_id", "0F8FAD5B-D9CB-469F-A165-70867728950E\n"},
        {"_resolved_terminal_id", "terminal-1"},
        {"_resolved_terminal_draft_identity", ""},
        {"_resolved_terminal_agent", QJsonValue()},
        {"_resolved_terminal_directory", 1},
        {"_resolved_terminal_title", ""},
    };
    for (const auto& [key, value] : badDrafts) {
        QJsonObject args = draft;
        args.insert(key, value);
        EXPECT_FALSE(verifiedTerminalDraftIsLocallyBound(args)) << show(args);
    }

    const QJsonObject typing{{"_resolved_typing_token", "t1"},
                             {"_resolved_typing_pid", 4242},
                             {"_resolved_typing_app", "Notes"},
                             {"_resolved_typing_window", ""},
                             {"_resolved_typing_role", "AXTextArea"}};
    EXPECT_TRUE(typingTargetIsLocallyBound(typing));
    const std::pair<const char*, QJsonValue> badTargets[] = {
        {"_resolved_typing_token", ""},
        {"_resolved_typing_pid", -1},
        {"_resolved_typing_pid", 2147483648.0},
        {"_resolved_typing_pid", 42.5},
        {"_resolved_typing_pid", "4242"},
        {"_resolved_typing_app", ""},
        {"_resolved_typing_window", QJsonValue()},
        {"_resolved_typing_role", ""},
    };
    for (const auto& [key, value] : badTargets) {
        QJsonObject args = typing;
        args.insert(key, value);
        EXPECT_FALSE(typingTargetIsLocallyBound(args)) << show(args);
    }
    QJsonObject largestPid = typing;
    largestPid.insert("_resolved_typing_pid", 2147483647);
    EXPECT_TRUE(typingTargetIsLocallyBound(largestPid));
}

TEST(TypingBinding, ScreenGroundedDelivery) {
    struct Case {
        QJsonObject args;
        bool candidate;
        bool eligible;
    };
    const Case cases[] = {
        {{{"_screen_grounding_candidate", true}, {"text", "hello"}}, true, true},
        {{{"_screen_grounding_candidate", true}, {"text", "hello"}, {"submit", false}}, true, true},
        // Submitting is never screen-grounded.
        {{{"_screen_grounding_candidate", true}, {"text", "hello"}, {"submit", true}}, false, false},
        // A local typing binding rules it out, whatever its value.
        {{{"_screen_grounding_candidate", true}, {"text", "hello"}, {"_resolved_typing_context", QJsonValue()}},
         false,
         false},
        {{{"text", "hello"}}, false, true},
        {{{"_screen_grounding_candidate", true}, {"text", ""}}, true, false},
        {{{"_screen_grounding_candidate", "true"}}, false, false},
    };
    ToolExecutionContext otherPlan = finalVoicePlan();
    otherPlan.semanticAuthority = ToolSemanticAuthority::trustedFinalComputerUsePlan;
    for (const Case& c : cases) {
        EXPECT_EQ(typingIsScreenGroundingCandidate(c.args), c.candidate) << show(c.args);
        EXPECT_EQ(typingIsScreenGroundingEligible(c.args, finalVoicePlan()), c.eligible) << show(c.args);
        EXPECT_FALSE(typingIsScreenGroundingEligible(c.args, otherPlan)) << show(c.args);
    }
}

TEST(TypingBinding, UnboundTypingTargetFailsWithoutTyping) {
    const QJsonObject result = unboundTypingTargetFailure();
    EXPECT_EQ(result.value("status"), "failed");
    EXPECT_EQ(result.value("error"),
              "No exact editable field was available, so no text was typed. Inspect the "
              "requested app's controls and choose a supported next step from that fresh "
              "observation.");
    EXPECT_EQ(result.value("verified"), true);
    EXPECT_EQ(result.value("effect_committed"), false);
    EXPECT_EQ(result.value("failure_code"), "computer_control_exact_editor_required");
    EXPECT_EQ(result.value("automatic_recovery"), "list_controls");
    EXPECT_EQ(result.value("next_required_action"), "list_controls");
    // The outcome judge's verdict travels with it.
    EXPECT_EQ(result.value("requires_user_action"), false) << show(result);
}

TEST(TypingBinding, ConversationMarkersFromTheModelAreDropped) {
    const QJsonObject sent{{"name", "Notes"},
                           {"text", "something new"},
                           {"_resolved_app_conversation_target", true},
                           {"_resolved_app_conversation_payload", true},
                           {"_resolved_typing_conversation_payload", true}};
    ToolExecutionContext notes = finalVoicePlan();
    notes.userIntent = QStringLiteral("put it there");
    notes.recentUserIntents = {QStringLiteral("open notes"), QStringLiteral("what time is it")};
    ToolExecutionContext mail = notes;
    mail.recentUserIntents = {QStringLiteral("open mail")};

    // Only under a final voice plan does an earlier mention of the application bind it.
    for (const auto& [context, targetBound] :
         {std::pair{ToolExecutionContext(), false}, {notes, true}, {mail, false}}) {
        const QJsonObject app = appDeliveryArgumentsByBindingConversationReference(sent, context);
        EXPECT_EQ(app.value("text"), "something new");
        EXPECT_EQ(app.contains("_resolved_app_conversation_target"), targetBound)
            << context.recentUserIntents.join(u'|').toStdString();
        EXPECT_FALSE(app.contains("_resolved_app_conversation_payload"));
        EXPECT_TRUE(app.contains("_resolved_typing_conversation_payload"));
        const QJsonObject typed = typingArgumentsByBindingConversationReference(sent, context);
        EXPECT_EQ(typed.value("text"), "something new");
        EXPECT_FALSE(typed.contains("_resolved_typing_conversation_payload"));
        EXPECT_TRUE(typed.contains("_resolved_app_conversation_target"));
    }
}

TEST(TypingBinding, TextSaidEarlierIsBoundUnderAFinalVoicePlan) {
    ToolExecutionContext context = finalVoicePlan();
    context.userIntent = QStringLiteral("type what I said before into notes");
    context.recentUserIntents = {QStringLiteral("remember to buy milk and eggs"),
                                 QStringLiteral("type what I said before into notes")};
    const QJsonObject args{{"name", "Notes"}, {"text", "buy milk and eggs"}};

    const QJsonObject app = appDeliveryArgumentsByBindingConversationReference(args, context);
    EXPECT_EQ(app.value("text"), "buy milk and eggs");
    EXPECT_EQ(app.value("_resolved_app_conversation_payload"), true);
    EXPECT_EQ(app.value("_resolved_app_conversation_target"), true);
    const QJsonObject typed = typingArgumentsByBindingConversationReference(args, context);
    EXPECT_EQ(typed.value("_resolved_typing_conversation_payload"), true);

    // Words the user never said stay unbound, and so does everything without the plan.
    const QJsonObject reworded{{"name", "Notes"}, {"text", "purchase milk and eggs"}};
    EXPECT_FALSE(typingArgumentsByBindingConversationReference(reworded, context)
                     .contains("_resolved_typing_conversation_payload"));
    context.semanticAuthority = ToolSemanticAuthority::legacyLocalText;
    EXPECT_EQ(typingArgumentsByBindingConversationReference(args, context), args);
}

TEST(TypingBinding, SmallTypingRules) {
    EXPECT_TRUE(hasExplicitTypingDeictic("please type this here"));
    EXPECT_TRUE(hasExplicitTypingDeictic("put hello into the search box"));
    EXPECT_FALSE(hasExplicitTypingDeictic("type hello in notes"));

    struct Names {
        const char* a;
        const char* b;
        bool same;
    };
    const Names names[] = {
        {"Visual Studio Code", "visual-studio-code.app", true},
        {"Café.APP", "cafe", true},
        {"Notes", "Notes.app.app", false},
        {"Notes", "Notes 2", false},
        {"", "", false},
        {"...", "...", false},
    };
    for (const Names& n : names) EXPECT_EQ(sameApplicationName(n.a, n.b), n.same) << n.a << " / " << n.b;

    struct Bundles {
        const char* expected;
        std::optional<QString> actual;
        bool matches;
    };
    const Bundles bundles[] = {
        {"com.apple.Safari", std::nullopt, true},
        {"com.apple.Safari", "com.apple.safari", true},
        {"com.apple.safari", "com.apple.safari.helper", true},
        {"com.apple.safari.helper", "com.apple.safari", true},
        {"com.apple.safari", "com.apple.safarihelper", false},
        {"com.apple.safari", "com.apple.notes", false},
    };
    for (const Bundles& b : bundles) EXPECT_EQ(launchedBundleMatches(b.expected, b.actual), b.matches) << b.expected;
}

TEST(TypingBinding, AsksForANewLine) {
    struct Case {
        const char* utterance;
        bool asks;
    };
    const Case cases[] = {
        {"press enter", true}, {"send it", true},         {"add a line break", true}, {"new line please", true},
        {"hit Return", true},  {"SUBMIT the form", true}, {"newline", true},          {"entering data", false},
        {"resend it", false},  {"type hello", false},     {"sender", false},          {"", false},
        {"enter2", true},      {"newlines", false},
    };
    for (const Case& c : cases) EXPECT_EQ(userAsksForNewLine(c.utterance), c.asks) << c.utterance;
}

TEST(TypingBinding, ReturnInADocumentEditorIsUnaskedUnlessTheUserAskedForANewLine) {
    const auto running = [](qint64 pid) -> std::optional<QString> {
        if (pid == 41) return QStringLiteral("org.gnome.TextEditor");
        if (pid == 42) return QStringLiteral("org.gnome.Terminal");
        return std::nullopt;
    };
    struct Case {
        const char* label;
        QJsonValue submit;
        QJsonValue pid;
        const char* utterance;
        bool unasked;
    };
    const Case cases[] = {
        {"editor, no new line asked", true, 41, "type hello world", true},
        {"editor, new line asked", true, 41, "type hello world and press enter", false},
        {"not submitting", false, 41, "type hello world", false},
        {"submit as text", "true", 41, "type hello world", false},
        {"not an editor", true, 42, "type hello world", false},
        {"no such process", true, 7, "type hello world", false},
        {"pid as text", true, "41", "type hello world", false},
        {"fractional pid", true, 41.5, "type hello world", false},
    };
    for (const Case& c : cases) {
        const QJsonObject args{{"text", "hello world"}, {"submit", c.submit}, {"_resolved_typing_pid", c.pid}};
        EXPECT_EQ(returnIsUnaskedInDocumentEditor(args, c.utterance, running), c.unasked) << c.label;
    }
    EXPECT_FALSE(
        returnIsUnaskedInDocumentEditor(QJsonObject{{"submit", true}, {"_resolved_typing_pid", 41}}, "type hello", {}));
}

}  // namespace typingBindingTest
