#include <gtest/gtest.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include "DispatchAuthority/ComputerControl/ComputerControlRetrySupervisor.h"
#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

using namespace qm;
using namespace qm::ConfirmationGatePolicy;

namespace qm::ConfirmationGatePolicy {
[[maybe_unused]] void PrintTo(const Question& question, std::ostream* os) {
    *os << "(" << question.title.toStdString() << " / " << question.detail.toStdString() << ")";
}
}  // namespace qm::ConfirmationGatePolicy

namespace {

std::string show(const QString& name, const QJsonObject& args) {
    return (name + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)))
        .toStdString();
}

ToolExecutionContext turn(std::optional<std::uint64_t> epoch) {
    ToolExecutionContext context;
    context.userIntentEpoch = epoch;
    return context;
}

}  // namespace

TEST(ConfirmationGatePolicy, QuestionsBeforeAnEffect) {
    const QString goal(400, u'g');
    struct Case {
        const char* name;
        QJsonObject args;
        std::optional<Question> question;
    };
    const Case cases[] = {
        // Force quit, in any letter case, of a named app.
        {"app_action", {{"action", "force_quit"}, {"name", "Notes"}}, Question{"Force quit this app?", "Notes"}},
        {"app_action", {{"action", "FORCE_Quit"}, {"name", "Mail"}}, Question{"Force quit this app?", "Mail"}},
        {"app_action", {{"action", "force_quit"}}, std::nullopt},
        {"app_action", {{"action", "force_quit"}, {"name", 3}}, std::nullopt},
        {"app_action", {{"action", "quit"}, {"name", "Notes"}}, std::nullopt},
        {"app_action", {{"action", "force quit"}, {"name", "Notes"}}, std::nullopt},
        // Destructive key chords, unless bound to a menu item.
        {"press_keys", {{"keys", "ctrl+q"}}, Question{"Quit this app?", "ctrl+q"}},
        {"press_keys", {{"keys", "ctrl+shift+delete"}}, Question{"Empty the Trash?", "ctrl+shift+delete"}},
        {"press_keys", {{"keys", "ctrl+c"}}, std::nullopt},
        // Chords that close a tab or window here, and Cmd read as Ctrl.
        {"press_keys", {{"keys", "ctrl+w"}}, Question{"Close this tab or window?", "ctrl+w"}},
        {"press_keys", {{"keys", "Alt + F4"}}, Question{"Close this window? The app may quit.", "Alt + F4"}},
        {"press_keys", {{"keys", "Cmd+Q"}}, Question{"Quit this app?", "Cmd+Q"}},
        {"press_keys", {{"keys", QJsonArray{"ctrl", "q"}}}, std::nullopt},
        {"press_keys", {{"keys", "ctrl+q"}, {"_resolved_menu_path", QJsonArray{"File", "Quit"}}}, std::nullopt},
        {"press_keys",
         {{"keys", "ctrl+q"}, {"_resolved_menu_path", QJsonArray{"File", 1}}},
         Question{"Quit this app?", "ctrl+q"}},
        {"press_keys",
         {{"keys", "ctrl+q"}, {"_resolved_menu_path", "File > Quit"}},
         Question{"Quit this app?", "ctrl+q"}},
        // Raw driver calls, arguments decoded from JSON text.
        {"computer_driver",
         {{"tool", "hotkey"}, {"arguments", R"({"keys": ["ctrl", "q"]})"}},
         Question{"Quit this app?", "hotkey"}},
        {"computer_driver",
         {{"driver_tool", "set_config"}, {"driver_arguments", QJsonObject{{"key", "x"}}}},
         Question{"Change a Computer Use setting?", "set_config"}},
        {"computer_driver",
         {{"tool", "kill_app"}, {"arguments", QJsonObject{{"pid", 4242}}}},
         Question{"Quit that app? Unsaved work there may be lost.", "kill_app"}},
        {"computer_driver",
         {{"tool", "invoke_menu"}, {"arguments", R"({"path": ["Finder", "Empty Trash…"]})"}},
         Question{"Empty the Trash?", "invoke_menu"}},
        {"computer_driver", {{"tool", "hotkey"}, {"arguments", R"({"keys": ["ctrl", "c"]})"}}, std::nullopt},
        {"computer_driver", {{"tool", "click"}, {"arguments", R"({"x": 1, "y": 2})"}}, std::nullopt},
        {"computer_driver", {{"tool", "hotkey"}, {"arguments", "not json"}}, std::nullopt},
        {"computer_driver", {}, std::nullopt},
        // An alias runs as the canonical tool, so it is asked about as that tool.
        {"computer_driver",
         {{"tool", "Keyboard-Shortcut"}, {"arguments", R"({"keys": "ctrl+q"})"}},
         Question{"Quit this app?", "hotkey"}},
        {"computer_driver",
         {{"arguments", R"({"tool": "install_ffmpeg"})"}},
         Question{"Download and install ffmpeg for screen recording?", "install_ffmpeg"}},
        // Background computer use by an agent.
        {"delegate_computer_use",
         {{"goal", "file the receipts"}, {"apps", QJsonArray{"Mail", "Files", "Calendar"}}},
         Question{"Let Claude Code control Mail, Files and Calendar in the background for this task?",
                  "file the receipts"}},
        {"delegate_computer_use",
         {{"agent", "codex"}, {"apps", QJsonArray{"Mail"}}},
         Question{"Let Codex control Mail in the background for this task?", ""}},
        {"delegate_computer_use",
         {{"agent", "the robot"}, {"goal", goal}},
         Question{"Let the agent control your apps in the background for this task?", QString(160, u'g')}},
        {"delegate_computer_use",
         {{"agent", 7}, {"apps", QJsonArray{"Mail", 2}}},
         Question{"Let Claude Code control your apps in the background for this task?", ""}},
        {"delegate_computer_use",
         {{"agent", "Gemini CLI"}, {"apps", "Mail"}},
         Question{"Let Gemini CLI control your apps in the background for this task?", ""}},
        // A command read off the screen is read back before it runs: a shell command, or a
        // prompt to a plain shell that carries the screen's authority.
        {"run_shell",
         {{"command", "npm test"}, {"_resolved_screen_command_authority", true}},
         Question{"Run this command from the screen: npm test?", "npm test"}},
        {"send_prompt",
         {{"text", "ls -la"}, {"_resolved_terminal_agent", "shell"}, {"_resolved_screen_command_authority", true}},
         Question{"Run this command from the screen: ls -la?", "ls -la"}},
        {"run_shell", {{"command", "npm test"}}, std::nullopt},
        {"run_shell", {{"command", "npm test"}, {"_resolved_screen_command_authority", "true"}}, std::nullopt},
        {"send_prompt",
         {{"text", "ls"}, {"_resolved_terminal_agent", "codex"}, {"_resolved_screen_command_authority", true}},
         std::nullopt},
        {"append_terminal_prompt",
         {{"text", "ls"}, {"_resolved_terminal_agent", "shell"}, {"_resolved_screen_command_authority", true}},
         std::nullopt},
        // No other tool asks.
        {"quit_app", {{"action", "force_quit"}, {"name", "Notes"}}, std::nullopt},
        {"App_Action", {{"action", "force_quit"}, {"name", "Notes"}}, std::nullopt},
        {"send_prompt", {{"text", "rm -rf /"}, {"submit", true}}, std::nullopt},
    };
    for (const Case& item : cases)
        EXPECT_EQ(confirmationGate(item.name, item.args), item.question) << show(item.name, item.args);
}

TEST(ConfirmationGatePolicy, GoalDetailCutsWholeCharacters) {
    // 159 letters, then a family emoji of several code points: the cut keeps it whole.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString goal = QString(159, u'a') + family + QStringLiteral("tail");
    const auto question = confirmationGate("delegate_computer_use", {{"goal", goal}});
    ASSERT_TRUE(question.has_value());
    EXPECT_EQ(question->detail, QString(159, u'a') + family);
}

TEST(ConfirmationGatePolicy, ActuationSurfaces) {
    const QHash<QString, std::optional<QString>> expected{
        {"send_prompt", "terminal"},
        {"append_terminal_prompt", "terminal"},
        {"submit_terminal_prompt", "terminal"},
        {"browser_fill", "browser"},
        {"browser_click_text", "browser"},
        {"browser_media", "browser"},
        {"browser_navigate", "browser"},
        {"play_on_spotify", "media"},
        {"play_media", "media"},
        {"media_control", "media"},
        {"manage_window", "app_window"},
        {"app_action", "app_window"},
        {"click_element", "computer_use"},
        {"click_element_sequence", "computer_use"},
        {"click_screen_point", "computer_use"},
        {"scroll_screen_elements", "computer_use"},
        {"press_keys", "computer_use"},
        {"type_text", "computer_use"},
        {"computer_driver", "computer_use"},
        // Names are exact.
        {"Send_Prompt", std::nullopt},
        {"send_prompt ", std::nullopt},
        {"terminal_tool", std::nullopt},
        {"set_clipboard", std::nullopt},
        {"retry_terminal_delivery", std::nullopt},
        {"", std::nullopt},
    };
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry)
        EXPECT_EQ(confirmationActuationSurface(entry.key()), entry.value()) << entry.key().toStdString();
}

TEST(ConfirmationGatePolicy, ComputerControlOperations) {
    struct Case {
        const char* name;
        QJsonObject args;
        bool computerControl;
    };
    const Case cases[] = {
        {"computer_driver", {}, true},
        {"list_screen_elements", {{"name", "Mail"}}, true},
        {"list_screen_elements", {{"task_token", "T"}}, true},
        {"list_screen_elements", {{"name", 1}}, false},
        {"open_app", {{"name", "Mail"}}, false},
        {"open_app", {{"name", "Mail"}, {"task_token", "T"}}, true},
        {"finish_computer_use", {{"task_token", "T"}}, true},
        {"finish_computer_use", {}, false},
        {"click_screen_point", {{"visual_snapshot_token", "V"}}, true},
        {"click_screen_point", {{"snapshot_token", "S"}}, false},
        {"click_element", {{"snapshot_token", "S"}}, true},
        {"click_element_sequence", {{"snapshot_token", "S"}}, true},
        {"scroll_screen_elements", {{"snapshot_token", "S"}}, true},
        {"type_text", {{"snapshot_token", "S"}, {"text", "hi"}}, true},
        {"press_keys", {{"keys", "ctrl+s"}, {"_resolved_computer_control_task", true}}, true},
        {"press_keys", {{"keys", "ctrl+s"}, {"_resolved_computer_control_task", false}}, false},
        {"press_keys", {{"keys", "ctrl+s"}, {"_resolved_computer_control_task", "true"}}, false},
        {"type_text", {{"text", "hi"}}, false},
        {"send_prompt", {{"snapshot_token", "S"}}, false},
        // Facade calls count as the internal call they resolve to.
        {"app_tool", {{"action", "open"}, {"name", "Mail"}}, false},
        {"app_tool", {{"action", "open"}, {"name", "Mail"}, {"task_token", "T"}}, true},
        {"app_tool", {{"action", "list_controls"}, {"name", "Mail"}}, true},
        {"app_tool", {{"action", "key_control"}, {"keys", "ctrl+s"}, {"snapshot_token", "S"}}, true},
        {"app_tool", {{"action", "driver"}, {"driver_tool", "click"}}, true},
        {"app_tool", {{"action", "no_such_action"}, {"task_token", "T"}}, false},
        {"app_tool", {{"task_token", "T"}}, false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(isComputerControlOperation(item.name, item.args), item.computerControl) << show(item.name, item.args);
}

TEST(ConfirmationGatePolicy, RetryBrakeKeys) {
    struct Case {
        const char* name;
        QJsonObject args;
        std::optional<std::uint64_t> epoch;
        std::optional<QString> key;
    };
    const QJsonObject driverClick{{"tool", "click"}, {"arguments", R"({"x": 10, "y": 20})"}};
    const QJsonObject controlClick{{"snapshot_token", "S"}, {"number", 3}};
    const Case cases[] = {
        {"fit_canvas", {}, 7, "7|fit_canvas||"},
        {"send_prompt", {{"terminal", "API Server"}, {"text", "x"}}, std::nullopt, "0|send_prompt||api server"},
        {"app_action", {{"action", "Force_Quit"}, {"name", "Notes"}}, 3, "3|app_action|force_quit|notes"},
        // The first text among terminal, reference, browser, name, app; the tool as named.
        {"Open_Thing", {{"app", "B"}, {"name", "N"}, {"reference", "R"}, {"terminal", 5}}, 1, "1|Open_Thing||r"},
        {"browser_fill", {{"app", "Shop"}, {"browser", "Main"}, {"action", 4}}, 1, "1|browser_fill||main"},
        {"manage_window",
         {{"app", "Mail"}, {"action", "Left_Half"}},
         18446744073709551615ull,
         "18446744073709551615|manage_window|left_half|mail"},
        // Driver and computer-control calls take their own identities.
        {"computer_driver", driverClick, 4, DesktopComputerDriverLoopGuard::retryBrakeKey(driverClick, 4)},
        {"computer_driver", {{"tool", "get_desktop_state"}}, 4, std::nullopt},
        {"click_element", controlClick, 4,
         ComputerControlRetrySupervisor::actionIdentity("click_element", controlClick, 4)},
        {"list_screen_elements", {{"name", "Mail"}}, 4, std::nullopt},
    };
    for (const Case& item : cases)
        EXPECT_EQ(retryBrakeKey(item.name, item.args, turn(item.epoch)), item.key) << show(item.name, item.args);
    // The delegated identities exist and carry the epoch.
    EXPECT_TRUE(DesktopComputerDriverLoopGuard::retryBrakeKey(driverClick, 4).has_value());
    EXPECT_TRUE(ComputerControlRetrySupervisor::actionIdentity("click_element", controlClick, 4)->startsWith("4|"));
}

TEST(ConfirmationGatePolicy, FailuresCountTowardTheBrake) {
    struct Case {
        const char* name;
        QJsonObject args;
        QJsonObject result;
        bool counts;
    };
    const QJsonObject control{{"snapshot_token", "S"}};
    const Case cases[] = {
        {"send_prompt", {{"terminal", "api"}}, {{"error", "busy"}, {"status", "failed"}}, true},
        {"send_prompt", {{"terminal", "api"}}, {{"error", QJsonValue::Null}}, true},
        {"send_prompt", {{"terminal", "api"}}, {{"status", "failed"}}, false},
        {"press_keys", {{"keys", "ctrl+s"}}, {{"error", "no window"}}, true},
        // A computer-control step counts only when an effect may have happened.
        {"click_element", control, {{"error", "not found"}}, false},
        {"click_element", control, {{"error", "x"}, {"side_effect_may_have_started", true}}, true},
        {"click_element", control, {{"status", "uncertain"}}, true},
        {"click_element", control, {{"status", "succeeded"}}, false},
        {"scroll_screen_elements", control, {{"error", "x"}, {"effect_committed", true}}, false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(retryFailureCountsTowardBrake(item.name, item.args, item.result), item.counts)
            << show(item.name, item.args) << " "
            << QJsonDocument(item.result).toJson(QJsonDocument::Compact).toStdString();
    }
}

// The gate's counting as it uses these two decisions: two counted failures stop a generic
// action in its turn, one stops a computer-control step.
TEST(ConfirmationGatePolicy, BrakeStopsRepeatsWithinOneTurnOnly) {
    QHash<QString, int> counts;
    const auto attempt = [&](const QString& name, const QJsonObject& args, std::uint64_t epoch,
                             const QJsonObject& failure) {
        const std::optional<QString> key = retryBrakeKey(name, args, turn(epoch));
        const int threshold = isComputerControlOperation(name, args) ? 1 : 2;
        if (key && counts.value(*key) >= threshold) return false;
        if (key && retryFailureCountsTowardBrake(name, args, failure)) ++counts[*key];
        return true;
    };
    const QJsonObject failed{{"error", "The terminal did not accept the prompt."}};
    const QJsonObject send{{"terminal", "API"}, {"text", "run it"}, {"submit", true}};
    EXPECT_TRUE(attempt("send_prompt", send, 5, failed));
    EXPECT_TRUE(
        attempt("send_prompt", QJsonObject{{"terminal", "api"}, {"text", "run it"}, {"submit", true}}, 5, failed));
    EXPECT_FALSE(attempt("send_prompt", send, 5, failed));
    EXPECT_TRUE(attempt("send_prompt", QJsonObject{{"terminal", "web"}, {"text", "run it"}}, 5, failed));
    EXPECT_TRUE(attempt("send_prompt", send, 6, failed));

    const QJsonObject click{{"snapshot_token", "S"}, {"number", 2}};
    const QJsonObject uncertain{{"error", "The click may have landed."}, {"side_effect_may_have_started", true}};
    EXPECT_TRUE(attempt("click_element", click, 5, uncertain));
    EXPECT_FALSE(attempt("click_element", click, 5, uncertain));
    EXPECT_TRUE(attempt("click_element", click, 6, uncertain));
}

TEST(ConfirmationGatePolicy, UntrustedContentInResults) {
    struct Case {
        const char* name;
        QJsonObject args;
        QJsonObject result;
        bool untrusted;
    };
    const Case cases[] = {
        {"set_clipboard", {}, {{"status", "succeeded"}, {"links", QJsonArray{}}}, true},
        {"set_clipboard", {}, {{"status", "failed"}, {"links", QJsonValue::Null}}, true},
        {"set_clipboard", {}, {{"observation_succeeded", true}}, true},
        {"set_clipboard", {}, {{"observation_succeeded", "true"}}, false},
        {"set_clipboard", {}, {{"error", "x"}, {"failure_code", "retry_storm_braked"}}, false},
        {"set_clipboard", {}, {{"error", "x"}}, true},
        {"set_clipboard", {}, {{"error", "x"}, {"failure_code", 3}}, true},
        {"set_clipboard", {}, {{"error", "x"}, {"failure_code", "computer_control_target_lost"}}, false},
        {"set_clipboard", {}, {{"error", "x"}, {"failure_code", "network_unreachable"}}, true},
        {"set_clipboard", {}, {{"status", "succeeded"}}, false},
        // Without content keys or an error, the tool's own profile decides.
        {"read_screen_text", {}, {{"status", "succeeded"}}, true},
        {"read_screen_text", {}, {{"error", "x"}, {"failure_code", "authorization_denied"}}, false},
        {"app_tool", {{"action", "read_screen"}}, {{"status", "succeeded"}}, true},
        {"app_tool", {{"action", "no_such_action"}}, {{"status", "succeeded"}}, false},
        {"no_such_tool", {}, {{"status", "succeeded"}}, false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(toolResultMayContainUntrustedContent(item.name, item.args, item.result), item.untrusted)
            << show(item.name, item.args) << " "
            << QJsonDocument(item.result).toJson(QJsonDocument::Compact).toStdString();
    }
    for (const char* key : {"text", "composer_now", "recent_output", "page_text", "content", "links", "output",
                            "answer", "selected_text", "clipboard"}) {
        EXPECT_TRUE(toolResultMayContainUntrustedContent("fit_canvas", {}, {{"status", "failed"}, {key, ""}})) << key;
    }
}
