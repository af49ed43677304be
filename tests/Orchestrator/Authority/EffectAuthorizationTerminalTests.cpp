#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>

#include "Agents/Kinds/AgentProfile.h"
#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/EffectAuthorization.h"

namespace qm::IntentAuthority::terminalEffectTest {

namespace {

using test::authority::merged;
using test::authority::show;

const QJsonObject kBoundCodex = {{"_resolved_terminal_id", "6F1C2A3B-0000-4000-8000-00000000000C"},
                                 {"_resolved_terminal_agent", "codex"},
                                 {"_resolved_terminal_directory", "/work/app"},
                                 {"_resolved_terminal_title", "Codex"}};

const QJsonObject kBoundShell = {{"_resolved_terminal_id", "6F1C2A3B-0000-4000-8000-00000000000D"},
                                 {"_resolved_terminal_agent", "shell"},
                                 {"_resolved_terminal_directory", "/work/app"},
                                 {"_resolved_terminal_title", "Scratch"}};

enum Authority : std::uint8_t { spoken, semantic };
enum Access : std::uint8_t { noAccess, access };

struct Case {
    const char* tool;
    QJsonObject args;
    const char* intent;
    Authority authority;
    bool authorised;
    Access sensitive = access;
    QStringList recent = {};
};

void expectAll(std::initializer_list<Case> cases) {
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0), QTimeZone::systemTimeZone());
    for (const Case& c : cases)
        EXPECT_EQ(explicitlyAuthorizesEffect(c.tool, c.args, QString::fromUtf8(c.intent), c.recent,
                                             c.sensitive == access, c.authority == semantic, now),
                  c.authorised)
            << c.tool << " " << show(c.args) << " / \"" << c.intent << "\""
            << (c.authority == semantic ? " (semantic)" : "") << (c.sensitive == access ? "" : " (no access)");
}

}  // namespace

TEST(EffectAuthorizationTerminal, TheFrameRefusesBlankWordsAndToolsWithoutAnEffectRule) {
    expectAll({
        {"computer_driver", {}, "", semantic, false},
        {"computer_driver", {}, " \n\t ", semantic, false},
        {"close_all_terminals", {}, "  ", semantic, false},
        // A driver call that names no tool is nothing the words could have asked for.
        {"computer_driver", {}, "ok", spoken, false},
        {"delegate_computer_use", {}, "use the computer for me", spoken, false},
        {"delegate_computer_use", {}, "use the computer for me", semantic, false},
        // Reads are judged by the sensitive-access decision, never here.
        {"read_terminal", {{"terminal", "codex"}}, "read the codex terminal", semantic, false},
        {"list_terminals", {}, "list terminals", semantic, false},
        {"resolve_voice_confirmation", {}, "yes", semantic, false},
        {"no_such_tool", {}, "do it", semantic, false},
    });
}

TEST(EffectAuthorizationTerminal, ANegatedClauseRefusesUnlessATrustedPlanCarriesTheCall) {
    const QJsonObject shell = {{"agent", "shell"}};
    expectAll({
        {"create_terminal", shell, "open a terminal", spoken, true},
        {"create_terminal", shell, "don't open a terminal", spoken, false},
        {"create_terminal", shell, "don’t open a terminal", spoken, false},
        {"create_terminal", shell, "don't open a terminal", semantic, true},
        {"focus_terminal", {{"terminal", "Codex"}}, "do not focus codex", spoken, false},
        {"computer_driver", {}, "don't click anything", spoken, false},
        {"computer_driver", {}, "don't click anything", semantic, false},
    });
}

TEST(EffectAuthorizationTerminal, RememberNeedsTheRequestAndTheNoteSpoken) {
    const QJsonObject note = {{"note", "call mom"}};
    expectAll({
        // "Don't forget" asks to remember, with either apostrophe.
        {"remember", note, "don't forget to call mom", spoken, true},
        {"remember", note, "Don’t forget to call mom", spoken, true},
        {"remember", {{"note", "call dad"}}, "don't forget to call mom", spoken, false},
        // "Don't forget" takes the call past the negation gate, with either apostrophe.
        {"remember", note, "don't forget to call mom and don't call dad", spoken, true},
        {"remember", note, "don’t forget to call mom and don’t call dad", spoken, true},
        {"remember", note, "remember to call mom and don't call dad", spoken, false},
        {"remember", note, "remember to call mom", spoken, true},
        {"remember", note, "call mom", spoken, false},
        {"remember", note, "call mom", semantic, true},
        {"remember", {{"note", "call dad"}}, "call mom", semantic, false},
        {"remember", {{"note", "  "}}, "remember this", semantic, false},
        {"remember", {}, "remember to call mom", semantic, false},
        {"remember", note, "don't remember to call mom", spoken, false},
    });
}

TEST(EffectAuthorizationTerminal, CapturesAndReasoningNeedSensitiveAccessWhateverTheFlags) {
    const QJsonObject attach = merged(kBoundCodex, {{"capture_scope", "screen"}, {"terminal", "codex"}});
    const char* attachWords = "take a screenshot and attach it to codex";
    const QJsonObject prompt = {{"prompt", "why the build fails"}};
    expectAll({
        {"capture_screenshot", {{"capture_scope", "canvas"}}, "screenshot", spoken, true},
        {"capture_screenshot", {{"capture_scope", " Screen "}}, "screenshot", spoken, true},
        {"capture_screenshot", {{"capture_scope", "window"}}, "screenshot", semantic, false},
        {"capture_screenshot", {{"capture_scope", 1}}, "screenshot", semantic, false},
        {"capture_screenshot", {}, "screenshot", semantic, false},
        {"capture_screenshot", {{"capture_scope", "screen"}}, "screenshot", semantic, false, noAccess},
        {"look_at_screen", {}, "what do you see", spoken, true},
        {"look_at_screen", {}, "what do you see", semantic, false, noAccess},

        {"capture_and_attach_screenshot", attach, attachWords, spoken, true},
        {"capture_and_attach_screenshot", attach, attachWords, spoken, false, noAccess},
        {"capture_and_attach_screenshot", merged(attach, {{"capture_scope", "desktop"}}), attachWords, semantic, false},
        {"capture_and_attach_screenshot", attach, "take a screenshot of codex", spoken, false},
        {"capture_and_attach_screenshot", attach, "attach it to codex", spoken, false},
        {"capture_and_attach_screenshot", attach, "take a screenshot and attach it to claude", spoken, false},
        // A trusted plan stands in for the words, not for the resolved card.
        {"capture_and_attach_screenshot", attach, "go", semantic, true},
        {"capture_and_attach_screenshot",
         {{"capture_scope", "screen"}, {"terminal", "codex"}},
         attachWords,
         semantic,
         false},

        {"deep_reasoning", prompt, "think hard about why the build fails", spoken, true},
        {"deep_reasoning", prompt, "think hard about the tests", spoken, false},
        {"deep_reasoning", prompt, "think hard about why the build fails", spoken, false, noAccess},
        {"deep_reasoning", {}, "think", semantic, true},
        {"deep_reasoning", prompt, "think", semantic, false, noAccess},
    });
}

TEST(EffectAuthorizationTerminal, CreatingATerminalNeedsTheKindNamedWithACreateVerb) {
    const auto agent = [](const char* kind) { return QJsonObject{{"agent", kind}}; };
    expectAll({
        {"create_terminal", agent("codex"), "open a new kodex terminal", spoken, true},
        {"create_terminal", agent("codex"), "launch code x", spoken, true},
        {"create_terminal", agent("codex"), "start a cortex agent", spoken, true},
        {"create_terminal", agent("codex"), "codex please", spoken, false},
        {"create_terminal", agent("codex"), "open claude", spoken, false},
        {"create_terminal", agent("Claude Code"), "spin up cloud code", spoken, true},
        {"create_terminal", agent("claude"), "open claude", spoken, true},
        {"create_terminal", agent("gemini"), "start gemini", spoken, true},
        {"create_terminal", agent("opencode"), "create an open code terminal", spoken, true},
        {"create_terminal", agent("cursor"), "launch cursor", spoken, true},
        // The agent names are plain substrings.
        {"create_terminal", agent("grok"), "start grokking", spoken, true},
        {"create_terminal", agent("claude"), "open a claudeterminal", spoken, true},
        // A name and one letter more is another word: Codex misheard.
        {"create_terminal", agent("claude"), "Open a Claudex terminal.", spoken, false},
        {"create_terminal", agent("opencode"), "open the opencodex terminal", spoken, false},
        {"create_terminal", agent("opencode"), "open the opencode terminal", spoken, true},
        // The "open" of "open code" is the name's own word, no verb besides it, but before
        // "terminal" the words still ask for one.
        {"create_terminal", agent("opencode"), "Open Code Forward app,", spoken, false},
        {"create_terminal", agent("opencode"), "open code", spoken, false},
        {"create_terminal", agent("opencode"), "Open Code Terminal.", spoken, true},
        {"create_terminal", agent("opencode"), "open open code", spoken, true},
        {"create_terminal", agent("opencode"), "start open code", spoken, true},
        {"create_terminal", agent("opencode"), "Open and OpenCode Terminal", spoken, true},
        {"create_terminal", agent("shell"), "give me a new terminal", spoken, true},
        {"create_terminal", agent("shell"), "start zsh", spoken, true},
        {"create_terminal", agent("shell"), "zsh", spoken, false},
        {"create_terminal", agent("shell"), "open codex", spoken, false},
        // A name before a folder word names the folder: "code" misheard as "codex".
        {"create_terminal", agent("codex"), "Open the Codex folder", spoken, false},
        {"create_terminal", agent("grok"), "open the grok project", spoken, false},
        {"create_terminal", agent("opencode"), "open code directory", spoken, false},
        {"create_terminal", agent("codex"), "open a codex terminal in the codex folder", spoken, true},
        {"create_terminal", merged(agent("codex"), {{"directory", "~/code"}}), "open codex in the code folder", spoken,
         true},
        {"create_terminal", agent("opencode"), "open opencode in the lantern repo", spoken, true},
        // Any agent leaves the choice to the planner, but a plain shell is no agent.
        {"create_terminal", agent("gemini"), "start whichever agent", spoken, true},
        {"create_terminal", agent("cursor"), "launch any coding agent", spoken, true},
        {"create_terminal", agent("shell"), "start whichever agent", spoken, false},
        {"create_terminal", agent("claude"), "any agent will do", spoken, false},

        {"create_terminal", merged(agent("codex"), {{"directory", "~/code/lantern"}}), "open codex in lantern", spoken,
         true},
        {"create_terminal", merged(agent("codex"), {{"directory", "~/code/lantern"}}), "open codex in harbor", spoken,
         false},
        {"create_terminal", merged(agent("codex"), {{"directory", "~/code/lantern"}}), "anything", semantic, false},
        {"create_terminal", merged(agent("codex"), {{"directory", "~/code/lantern"}}), "put it in lantern", semantic,
         true},
        {"create_terminal", merged(agent("codex"), {{"directory", "  "}}), "open codex", spoken, true},

        {"create_terminal", agent("vim"), "open vim", semantic, false},
        {"create_terminal", {{"agent", 3}}, "open codex", semantic, false},
        {"create_terminal", {}, "open codex", semantic, false},
        {"create_terminal", agent("codex"), "anything", semantic, true},
    });
}

TEST(EffectAuthorizationTerminal, PromptsToAgents) {
    const QJsonObject tests = merged(kBoundCodex, {{"text", "run the tests"}, {"terminal", "codex"}, {"submit", true}});
    const QJsonObject fixIt = merged(kBoundCodex, {{"text", "Codex, fix it."}});
    const QJsonObject authoritative = merged(fixIt, {{"_resolved_terminal_authoritative_payload", true}});
    expectAll({
        {"send_prompt", tests, "tell codex to run the tests", spoken, true},
        {"append_terminal_prompt", tests, "ask codex to run the tests", spoken, true},
        {"send_prompt", tests, "don't tell codex to run the tests", spoken, false},
        {"send_prompt", tests, "codex run the tests", spoken, false},
        {"send_prompt", tests, "tell claude to run the tests", spoken, false},
        {"send_prompt", merged(tests, {{"text", "delete the tests"}}), "tell codex to run the tests", spoken, false},
        {"send_prompt", tests, "run the tests", semantic, true},
        {"send_prompt", tests, "tell codex to run the tests", spoken, true, noAccess},

        // The binder settled that the utterance itself is the prompt: no delivery verb is needed.
        {"send_prompt", authoritative, "Codex, fix it.", spoken, true},
        {"send_prompt", fixIt, "Codex, fix it.", spoken, false},
        {"send_prompt", merged(authoritative, {{"text", "fix it"}}), "Codex, fix it now.", spoken, false},

        // A trusted plan stands in for the target words, not for the card or the payload.
        {"send_prompt", merged(tests, {{"terminal", "the other one"}}), "run the tests", semantic, true},
        {"send_prompt",
         {{"text", "run the tests"}, {"terminal", "codex"}},
         "tell codex to run the tests",
         semantic,
         false},
        {"send_prompt", merged(tests, {{"text", "delete the tests"}}), "run the tests", semantic, false},
        {"send_prompt", merged(tests, {{"_resolved_terminal_agent", 7}}), "run the tests", semantic, false},
        {"send_prompt",
         merged(tests, {{"_resolved_terminal_conversation_payload", true}}),
         "do that",
         semantic,
         true,
         access,
         {"run the tests"}},
    });
}

TEST(EffectAuthorizationTerminal, PromptsToShells) {
    const QJsonObject ls = merged(kBoundShell, {{"text", "ls -la"}, {"terminal", "scratch"}, {"submit", true}});
    const QJsonObject screen = merged(ls, {{"_resolved_screen_command_authority", true}});
    const QString longCommand = QStringLiteral("echo ") + QString(400, u'a');
    expectAll({
        {"send_prompt", ls, "run ls -la in scratch", spoken, true},
        {"send_prompt", ls, "type ls -la into scratch", spoken, true},
        {"send_prompt", ls, "tell scratch to do ls -la", spoken, false},
        {"send_prompt", ls, "run ls -la in scratch", semantic, true},
        {"send_prompt", merged(ls, {{"text", "ls"}}), "run lsblk in scratch", spoken, false},

        // A command read off the screen needs the binder's screen capability, a submit and an
        // exact read-back, whoever planned it: the yes to the reading authorises it.
        {"send_prompt", screen, "run that command", semantic, true},
        {"send_prompt", screen, "run ls -la in scratch", spoken, true},
        {"send_prompt", merged(screen, {{"submit", false}}), "run that command", semantic, false},
        {"send_prompt", merged(screen, {{"submit", "true"}}), "run that command", semantic, false},
        {"append_terminal_prompt", screen, "run that command", semantic, false},
        {"send_prompt", merged(screen, {{"text", "ls\n-la"}}), "run that command", semantic, true},
        {"send_prompt", merged(screen, {{"text", "ls\x1b-la"}}), "run that command", semantic, false},
        {"send_prompt", merged(screen, {{"text", "   "}}), "run that command", semantic, false},
        {"send_prompt", merged(screen, {{"text", longCommand}}), "run that command", semantic, false},
        {"send_prompt", merged(screen, {{"_resolved_terminal_title", ""}}), "run that command", semantic, false},
    });
}

TEST(EffectAuthorizationTerminal, ResolvedWorkNeedsATrustedPlanOrTheWordsForIt) {
    const QJsonObject handoff = {{"_resolved_handoff_source_id", "A"},
                                 {"_resolved_terminal_id", "B"},
                                 {"instruction", "review this"},
                                 {"submit", false}};
    const QJsonObject question = {
        {"_resolved_terminal_id", "B"}, {"_resolved_question_id", "q1"}, {"_resolved_question_generation", 3}};
    const QJsonObject update = {{"_resolved_update_agent", "codex"}, {"_resolved_update_executable", "/usr/bin/codex"}};
    const char* words = "hand the codex output to claude and update codex";
    expectAll({
        {"install_terminal_agent", {{"_resolved_install_recipe_id", "codex"}}, "install codex", semantic, true},
        {"install_terminal_agent", {{"_resolved_install_recipe_id", "codex"}}, "install codex", spoken, true},
        {"install_terminal_agent", {{"_resolved_install_recipe_id", "codex"}}, "tell me about codex", spoken, false},
        {"install_terminal_agent", {{"_resolved_install_recipe_id", 2}}, "install codex", semantic, false},
        {"update_terminal_agent", update, words, semantic, true},
        {"update_terminal_agent", update, words, spoken, true},
        {"update_terminal_agent", update, "update claude", spoken, false},
        {"update_terminal_agent", update, "open codex", spoken, false},
        {"update_terminal_agent", {{"_resolved_update_agent", "codex"}}, words, semantic, false},
        {"handoff_terminal_output", handoff, words, semantic, true},
        {"handoff_terminal_output", merged(handoff, {{"submit", true}}), words, semantic, true},
        {"handoff_terminal_output", handoff, words, spoken, false},
        {"handoff_terminal_output", merged(handoff, {{"submit", "true"}}), words, semantic, false},
        {"handoff_terminal_output", merged(handoff, {{"instruction", 1}}), words, semantic, false},
        {"answer_terminal_question", question, "answer yes", semantic, true},
        {"answer_terminal_question", question, "answer yes", spoken, false},
        {"answer_terminal_question", merged(question, {{"_resolved_question_generation", 3.5}}), "answer yes", semantic,
         false},
        {"answer_terminal_question", merged(question, {{"_resolved_question_generation", "3"}}), "answer yes", semantic,
         false},
        {"open_agent_suite", {}, "open all my agents", semantic, true},
        {"open_agent_suite", {}, "open all my agents", spoken, true},
        {"open_agent_suite", {}, "open my agents", spoken, false},
        {"open_agent_suite", {{"directory", "~/code/lantern"}}, "open all agents in harbor", semantic, false},
        {"open_agent_suite", {{"directory", "~/code/lantern"}}, "open all agents in lantern", semantic, true},
    });
}

TEST(EffectAuthorizationTerminal, ClosingAllTerminalsNeedsTheWordsForAllAndAKnownScope) {
    expectAll({
        {"close_all_terminals", {}, "close all agents", semantic, true},
        {"close_all_terminals", {}, "close all agents", spoken, true},
        {"close_all_terminals", {}, "close the agents", spoken, true},
        {"close_all_terminals", {{"scope", "Terminals"}}, "close every terminal", semantic, true},
        {"close_all_terminals", {{"scope", "agents"}}, "close every agent", semantic, true},
        {"close_all_terminals", {{"scope", "all"}}, "close everything", semantic, false},
        {"close_all_terminals", {{"scope", " agents"}}, "close all agents", semantic, false},
        {"close_all_terminals", {{"scope", 1}}, "close all agents", semantic, true},
        // A question about the canvas, or one card closed, is not every card closed.
        {"close_all_terminals", {}, "what's on my canvas?", spoken, false},
        {"close_all_terminals", {}, "close codex", spoken, false},
        {"close_all_terminals", {{"agent", "codex"}}, "close codex", spoken, false},
        // Every card of one kind needs that kind named.
        {"close_all_terminals", {{"agent", "codex"}}, "close all the codex agents", spoken, true},
        {"close_all_terminals", {{"agent", "claude"}}, "close all the codex agents", spoken, false},
        {"close_all_terminals", {{"agent", "shell"}, {"scope", "terminals"}}, "close all the shells", spoken, true},
    });
}

TEST(EffectAuthorizationTerminal, CardControlsNeedTheCardNamedAndTheirActionInTheGoverningClause) {
    const QJsonObject codex = {{"terminal", "Codex"}};
    const struct {
        const char* tool;
        const char* asked;
    } controls[] = {
        {"set_terminal_presentation", "switch codex to chat"},
        {"configure_terminal_agent", "set codex to extra high effort"},
        {"new_terminal_conversation", "start a new conversation in codex"},
        {"new_terminal_conversation", "reset codex"},
        {"reopen_terminal_conversation", "reopen my auth chat in codex"},
        {"interrupt_terminal", "stop codex"},
        {"interrupt_terminal", "interrupt codex"},
        {"focus_terminal", "focus codex"},
        {"focus_terminal", "go to codex"},
        {"make_canvas_primary", "make codex the main card"},
    };
    for (const auto& control : controls) {
        expectAll({
            {control.tool, codex, control.asked, spoken, true},
            {control.tool, codex, control.asked, semantic, true},
            // A status question or a bare name reads; it never stops, resets or switches.
            {control.tool, codex, "what is codex doing?", spoken, false},
            {control.tool, codex, "how is codex getting on", spoken, false},
            {control.tool, codex, "do that for codex", spoken, false},
            {control.tool, codex, "codex", spoken, false},
            {control.tool, {{"terminal", ""}}, control.asked, spoken, false},
            {control.tool, {}, control.asked, spoken, false},
            {control.tool, {}, "do that", semantic, true},
        });
    }
    // The main card is asked for by name, not by any verb beside the card's name.
    expectAll({
        {"make_canvas_primary", codex, "put codex in the main spot", spoken, true},
        {"make_canvas_primary", codex, "pin codex", spoken, true},
        {"make_canvas_primary", codex, "make codex write the tests", spoken, false},
        {"make_canvas_primary", codex, "put codex on the login bug", spoken, false},
        {"make_canvas_primary", codex, "make helpless domain, codex", spoken, false},
    });
    // A listing reads; the card named is enough.
    expectAll({
        {"list_agent_conversations", codex, "which chats does codex have", spoken, true},
        {"list_agent_conversations", codex, "which chats does claude have", spoken, false},
    });
    // The action must govern: said of another card, it does not reach this one.
    expectAll({
        {"interrupt_terminal", codex, "stop claude. what is codex doing?", spoken, false},
        {"interrupt_terminal", codex, "what is claude doing? stop codex", spoken, true},
    });
}

TEST(EffectAuthorizationTerminal, SubmittingADraft) {
    const QJsonObject draft = merged(kBoundCodex, {{"_resolved_terminal_draft_identity", "draft-1"}});
    const QJsonObject sole =
        merged(kBoundCodex, {{"terminal", "this agent"}, {"_resolved_terminal_reference_kind", "sole"}});
    expectAll({
        {"submit_terminal_prompt", draft, "send it", semantic, true},
        {"submit_terminal_prompt", kBoundCodex, "send it", semantic, false},
        {"submit_terminal_prompt", merged(kBoundCodex, {{"terminal", "codex"}}), "tell codex to go ahead", spoken,
         true},
        {"submit_terminal_prompt", sole, "submit what is in this agent's draft", spoken, true},
        {"submit_terminal_prompt", kBoundCodex, "send it", spoken, false},
    });
}

// The hub's table relies on this exact call passing without a trusted plan.
TEST(EffectAuthorizationTerminal, ALegacyPromptToARunningCodexCardPasses) {
    const QJsonObject args = merged(kBoundCodex, {{"text", "run the tests"}, {"terminal", "codex"}, {"submit", true}});
    EXPECT_TRUE(explicitlyAuthorizesEffect("send_prompt", args, "tell codex to run the tests", {}, false, false,
                                           QDateTime::currentDateTimeUtc()));
}

// A kind whose profile gives no words for it could never be started by voice.
TEST(EffectAuthorizationTerminal, EveryAgentProfileNamesItsOwnCards) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const AgentProfile& profile : agentProfiles()) {
        const QString raw = QString::fromLatin1(profile.rawValue);
        EXPECT_TRUE(explicitlyAuthorizesEffect(ToolName::createTerminal, {{"agent", raw}},
                                               QStringLiteral("open ") + raw, {}, false, false, now))
            << profile.rawValue;
    }
}

}  // namespace qm::IntentAuthority::terminalEffectTest
