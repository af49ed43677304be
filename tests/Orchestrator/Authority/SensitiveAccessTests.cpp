#include <gtest/gtest.h>

#include <QJsonDocument>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/SensitiveAccess.h"

namespace qm::IntentAuthority::sensitiveAccessTest {

namespace {

using test::authority::merged;
using test::authority::show;

const QJsonObject kBoundNova = {{"_resolved_terminal_id", "6F1C2A3B-0000-4000-8000-00000000000A"},
                                {"_resolved_terminal_agent", "claude"},
                                {"_resolved_terminal_directory", "/work/app"},
                                {"_resolved_terminal_title", "Nova"}};

struct Case {
    const char* tool;
    QJsonObject args;
    const char* intent;
    bool semantic;
    bool authorised;
};

void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(explicitlyAuthorizesSensitiveAccess(c.tool, c.args, c.intent, c.semantic), c.authorised)
            << c.tool << " " << show(c.args) << " / \"" << c.intent << "\"" << (c.semantic ? " (semantic)" : "");
}

}  // namespace

TEST(SensitiveAccess, BlankWordsAndUnknownToolsAuthoriseNothing) {
    expectAll({
        {"canvas_state", {}, "", true, false},
        {"canvas_state", {}, " \n ", true, false},
        {"canvas_state", {}, "hello", false, true},
        {"computer_driver", {}, "hello", false, true},
        {"terminal_agent_capabilities", {}, "hello", false, true},
        {"run_shell", {{"command", "ls"}}, "list the files", true, false},
        {"no_such_tool", {}, "list terminals", true, false},
    });
}

TEST(SensitiveAccess, PhraseListsOrSemanticAuthority) {
    expectAll({
        {"list_terminals", {}, "List terminals", false, true},
        {"list_terminals", {}, "what's on the canvas?", false, true},
        {"list_terminals", {}, "what is on the canvas", false, true},
        {"list_terminals", {}, "list the terminals", false, false},
        {"list_terminals", {}, "anything", true, true},
        {"agent_work_status", {}, "Which agent is working on the login page", false, true},
        {"list_workspaces", {}, "show workspaces", false, true},
        {"look_at_screen", {}, "what do you see", false, true},
        {"list_screen_elements", {}, "find the button", false, true},
        {"read_clipboard", {}, "what did I copy", false, true},
        {"read_clipboard", {}, "paste it", false, false},
        {"check_email", {}, "any unread email", false, true},
        {"check_email", {}, "email bob", false, false},
        {"recent_files", {}, "files I worked on", false, true},
        {"latest_download", {}, "open the newest download", false, true},
        {"today_schedule", {}, "what's on my calendar", false, true},
        {"today_schedule", {}, "today's meetings please", false, true},
        {"get_selected_text", {}, "translate selected text", false, true},
        {"read_screen_text", {}, "what does the screen say", false, true},
        {"list_running_apps", {}, "what's open", false, true},
        {"system_status", {}, "how much battery", false, true},
        {"list_shortcuts", {}, "which shortcuts", false, true},
        {"list_agent_conversations", {}, "show my previous chats", false, true},
        {"list_agent_conversations", {{"agent", "codex"}}, "what did I talk about with codex", false, true},
        {"list_agent_conversations", {{"terminal", "Nova"}}, "chats of atlas", false, false},
    });
}

TEST(SensitiveAccess, InspectionNeedsSemanticAuthorityAndResolvedKeys) {
    const QJsonObject resolved = {{"_resolved_inspection_agent", "codex"}, {"_resolved_inspection_kind", "status"}};
    expectAll({
        {"inspect_terminal_agent", resolved, "inspect codex", true, true},
        {"inspect_terminal_agent", resolved, "inspect codex", false, false},
        {"inspect_terminal_agent", {{"_resolved_inspection_agent", "codex"}}, "inspect codex", true, false},
        {"inspect_terminal_agent", merged(resolved, {{"_resolved_inspection_kind", 1}}), "inspect codex", true, false},
    });
}

TEST(SensitiveAccess, TargetsBoundToTheWords) {
    const QJsonObject report = {{"path", "~/Documents/report.pdf"}};
    expectAll({
        // The phrase alone is not enough: the path must be spoken too.
        {"read_file", report, "summarize the weather", false, false},
        {"read_file", report, "summarize report pdf", false, true},
        {"read_file", report, "please look at report pdf", false, false},
        // The model's plan never stands in for asking to read the user's own file.
        {"read_file", report, "report pdf", true, false},
        {"read_file", report, "read report pdf", true, true},
        {"read_file", {}, "summarize the file", true, false},
        {"list_folder", {{"path", "~/Downloads"}}, "list my downloads", false, true},
        {"list_folder", {{"path", "~/Downloads"}}, "list my documents", false, false},
        {"search_files", {{"query", "budget"}}, "search my files for budget", false, true},
        {"search_files", {{"query", "budget 2027"}}, "search my files for budget", false, false},
        {"search_notes", {{"query", "Groceries"}}, "search notes for groceries", false, true},
        {"search_notes", {{"query", " "}}, "search notes", true, false},
        {"find_contact", {{"name", "Ada Lovelace"}}, "find contact ada lovelace", false, true},
        {"find_contact", {{"name", "Ada Lovelace"}}, "find contact ada", false, false},
        {"find_contact", {{"name", "Ann"}}, "what's Ann's number?", false, true},
        {"find_contact", {{"name", "Ann"}}, "call Ann", false, false},
        {"find_contact", {{"name", "Bob"}}, "what's Ann's number?", false, false},
        {"today_schedule", {{"date", "2026-07-05"}}, "what's on my calendar tomorrow", false, true},
        {"today_schedule", {}, "what's the weather today", false, false},
        {"deep_reasoning", {{"prompt", "why the build fails"}}, "ask codex why the build fails", false, true},
        {"deep_reasoning", {{"prompt", "rewrite the app"}}, "ask codex why the build fails", false, false},
        {"deep_reasoning", {{"prompt", "why the build fails"}}, "why the build fails", false, false},
        {"deep_reasoning", {}, "hmm", true, true},
    });
}

TEST(SensitiveAccess, BrowserReads) {
    expectAll({
        {"read_browser_page", {}, "summarize this", false, true},
        {"read_browser_page", {{"browser", "  "}}, "summarize this", false, true},
        {"read_browser_page", {{"browser", 4}}, "summarize this", false, true},
        {"read_browser_page", {{"browser", "Chrome"}}, "read the page in chrome", false, true},
        {"read_browser_page", {{"browser", "Chrome"}}, "read the page", false, false},
        {"read_browser_page", {{"browser", "Chrome"}}, "read the page", true, true},
        {"external_browser", {{"action", "current_page"}}, "what page is open", false, true},
        {"external_browser", {{"action", "Current_Page"}}, "what's the current page", false, true},
        {"external_browser", {{"action", "current_page"}}, "go on", false, false},
        {"external_browser", {{"action", "current_page"}}, "go on", true, false},
        {"external_browser", {{"action", "list_tabs"}}, "which tabs are open", false, true},
        {"external_browser", {{"action", "list_tabs"}, {"browser", "chrome"}}, "list tabs in safari", false, false},
        {"external_browser", {{"action", "open_tab"}}, "list tabs", true, false},
        {"external_browser", {}, "list tabs", true, false},
    });
}

TEST(SensitiveAccess, TimersAreListedOnly) {
    expectAll({
        {"timer", {{"action", "List"}}, "show timers", false, true},
        {"timer", {{"action", "list"}}, "set a timer", false, false},
        {"timer", {{"action", "list"}}, "anything", true, true},
        {"timer", {{"action", "set"}}, "show timers", true, false},
        {"timer", {}, "show timers", true, false},
    });
}

TEST(SensitiveAccess, Screenshots) {
    const QJsonObject attachBound =
        merged(kBoundNova, {{"capture_scope", "screen"}, {"_resolved_terminal_attachment_authority", "focused"}});
    expectAll({
        {"capture_screenshot", {{"capture_scope", " Screen "}}, "take a screenshot", false, true},
        {"capture_screenshot", {{"capture_scope", "canvas"}}, "capture the screen", false, true},
        {"capture_screenshot", {{"capture_scope", "window"}}, "take a screenshot", true, false},
        {"capture_screenshot", {}, "take a screenshot", true, false},
        {"capture_screenshot", {{"capture_scope", "screen"}}, "look at this", false, false},
        // With a trusted plan, the attachment needs a complete binding and its authority.
        {"capture_and_attach_screenshot", attachBound, "whatever", true, true},
        {"capture_and_attach_screenshot", merged(attachBound, {{"_resolved_terminal_attachment_authority", "near"}}),
         "whatever", true, false},
        {"capture_and_attach_screenshot", merged(attachBound, {{"_resolved_terminal_title", ""}}), "whatever", true,
         false},
        {"capture_and_attach_screenshot", merged(attachBound, {{"capture_scope", "tab"}}), "whatever", true, false},
        // Without one: a screenshot phrase, an attach phrase and the terminal named.
        {"capture_and_attach_screenshot", merged(attachBound, {{"terminal", "Nova"}}),
         "take a screenshot and send it to nova", false, true},
        {"capture_and_attach_screenshot", merged(attachBound, {{"terminal", "Nova"}}), "take a screenshot of nova",
         false, false},
        {"capture_and_attach_screenshot", merged(attachBound, {{"terminal", "Nova"}}), "send it to nova", false, false},
    });
}

TEST(SensitiveAccess, TerminalReads) {
    const QJsonObject spokenExact = merged(kBoundNova, {{"_resolved_terminal_reference_kind", "spoken_exact"}});
    const QJsonObject focused = merged(kBoundNova, {{"_resolved_terminal_reference_kind", "focused"}});
    const QJsonObject implicitRead = merged(focused, {{"_resolved_terminal_implicit_read", true}});
    struct ReadCase {
        QJsonObject args;
        const char* intent;
        bool semantic;
        bool grounded;
    };
    const ReadCase cases[] = {
        {spokenExact, "what is it doing", true, true},
        {kBoundNova, "what is it doing", true, true},  // no kind: an exact reference
        {spokenExact, "what is it doing", false, false},
        {merged(spokenExact, {{"_resolved_terminal_id", "nova"}}), "what is it doing", true, false},
        {merged(spokenExact, {{"_resolved_terminal_id", "nova"}}), "what is nova doing", true, true},
        {merged(focused, {{"terminal", "Nova"}}), "what is nova doing", true, true},
        {focused, "what is it doing", true, false},
        {implicitRead, "what is it doing", true, true},
        {merged(implicitRead, {{"_resolved_terminal_reference_kind", "sole"}}), "what is it doing", true, true},
        {merged(implicitRead, {{"_resolved_terminal_implicit_read", "yes"}}), "what is it doing", true, false},
        {merged(implicitRead, {{"_resolved_terminal_directory", QJsonValue::Null}}), "what is it doing", true, false},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(terminalReadTargetIsGrounded(c.args, c.intent, c.semantic), c.grounded)
            << show(c.args) << " / " << c.intent;
    expectAll({
        {"read_terminal", spokenExact, "what is claude doing", true, true},
        {"read_terminal", spokenExact, "hello there", false, false},
        {"read_terminal", focused, "check the terminal", true, false},
        {"read_terminal", implicitRead, "check the terminal", true, true},
    });
}

}  // namespace qm::IntentAuthority::sensitiveAccessTest
