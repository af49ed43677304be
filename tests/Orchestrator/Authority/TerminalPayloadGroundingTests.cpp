#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>

#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

using namespace qm;
using namespace qm::IntentAuthority;

namespace payload_grounding_tests {

const char* const kTerminalID = "0F6A3C2E-5B1D-4E8A-9C7F-2D4B6A8E0C13";

std::vector<std::string> plain(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& item : list) out.push_back(item.toStdString());
    return out;
}

std::optional<std::string> plain(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return text->toStdString();
}

// A prompt call whose terminal the binder resolved to an agent terminal.
QJsonObject boundTo(const char* agent, const char* title, QJsonObject args = {}) {
    args.insert("_resolved_terminal_id", kTerminalID);
    args.insert("_resolved_terminal_agent", agent);
    args.insert("_resolved_terminal_title", title);
    args.insert("_resolved_terminal_directory", "/home/user/project");
    return args;
}

QJsonObject with(QJsonObject args, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it) args.insert(it.key(), it.value());
    return args;
}

ToolExecutionContext finalTurn(const char* utterance) {
    ToolExecutionContext context;
    context.userIntent = QString::fromUtf8(utterance);
    context.authorityIsFinal = true;
    return context;
}

}  // namespace payload_grounding_tests

using namespace payload_grounding_tests;

TEST(TerminalPayloadGrounding, TokensKeepLetterRunsAndShellCharacters) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"git commit -m 'fix tests'", {"git", "commit", "-", "m", "'", "fix", "tests", "'"}},
        {"Don't run rm -rf /tmp", {"not", "run", "rm", "-", "rf", "/", "tmp"}},
        {"It's done.", {"it", "s", "done"}},
        {"I cannot and will not; you can't", {"i", "not", "and", "not", ";", "you", "not"}},
        {"it is", {"it", "is"}},
        {"I'm sure we’ve got it", {"i", "am", "sure", "we", "have", "got", "it"}},
        {"echo $HOME > out.txt", {"echo", "$", "home", ">", "out", "txt"}},
        {"a\nb", {"a", "\n", "b"}},
        // A carriage return and line feed together are one character, in no class.
        {"a\r\nb", {"a", "b"}},
        {"a\tb", {"a", "\t", "b"}},
        {"Café résumé", {"cafe", "resume"}},
        {"email me@x.com + 2", {"email", "me", "x", "com", "2"}},
        {"...", {}},
        // A contraction is read only where its word begins: not inside a run of other letters.
        {"日x's", {"日x", "'", "s"}},
        {"日 x's", {"日", "x", "s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plain(terminalScalarAndControlTokens(QString::fromUtf8(c.text))), c.tokens);
    }
    EXPECT_EQ(terminalControlCharacters().size(), 27);
}

TEST(TerminalPayloadGrounding, APayloadUsesOnlyTheUsersCharactersInOrder) {
    struct Case {
        const char* payload;
        const char* utterance;
        bool authored;
    };
    const Case cases[] = {
        {"rm -rf /tmp/build", "tell codex to run rm -rf /tmp/build", true},
        {"rm -rf /tmp/build; ls", "tell codex to run rm -rf /tmp/build", false},
        {"b a", "a b", false},
        {"a a", "a b", false},
        {"a a", "a b a", true},
        {"...", "a b", false},
        {"", "a b", false},
        {"do not push", "don't push", true},
        {"it is done", "it's done", false},
        // Gaps are allowed.
        {"fix tests", "fix all the tests", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.payload) + " / " + c.utterance);
        EXPECT_EQ(terminalPayloadContainsOnlyUserAuthoredScalars(QString::fromUtf8(c.payload),
                                                                 QString::fromUtf8(c.utterance)),
                  c.authored);
    }
}

TEST(TerminalPayloadGrounding, EarlierUtterancesGroundAReferencedPayload) {
    struct Case {
        std::optional<QString> proposed;
        const char* current;
        QStringList recent;
        std::optional<std::string> payload;
    };
    const Case cases[] = {
        {"run the tests", "send that to codex", {"run the tests"}, "run the tests"},
        {"run the tests", "send that to codex", {"please run the tests now", "something else"}, "run the tests"},
        // In delivery form: a line break becomes a space.
        {"run the\ntests", "send that to codex", {"run the tests"}, "run the tests"},
        // The current utterance is never the source, nor an earlier one that repeats it.
        {"run the tests", "run the tests", {"run the tests"}, std::nullopt},
        {"run the tests", "send it", {}, std::nullopt},
        {"run the tests; ls", "send that", {"run the tests ls"}, std::nullopt},
        {"run\x01 the tests", "send that", {"run the tests"}, std::nullopt},
        {std::nullopt, "send that", {"run the tests"}, std::nullopt},
        {"  ", "send that", {"  "}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(plain(conversationReferencedPayload(c.proposed, QString::fromUtf8(c.current), c.recent)), c.payload);
    }

    using Grounded = std::optional<GroundedCognitionTerminalPayload>;
    EXPECT_EQ(groundedCognitionTerminalPayload("run the tests", "tell codex to run the tests", {}),
              Grounded({"run the tests", false}));
    EXPECT_EQ(groundedCognitionTerminalPayload("run the tests", "send that to codex", {"run the tests"}),
              Grounded({"run the tests", true}));
    EXPECT_EQ(groundedCognitionTerminalPayload("run all tests", "send that to codex", {"run the tests"}), Grounded());
    EXPECT_EQ(groundedCognitionTerminalPayload("run the tests", "tell codex\x01", {"run the tests"}), Grounded());
}

TEST(TerminalPayloadGrounding, TheUtteranceIsTheAuthoritativePayloadOfABoundFinalPrompt) {
    const QString utterance = "  tell codex to run the tests ";
    const QJsonObject bound = boundTo("codex", "codex");
    struct Case {
        const char* what;
        const char* tool;
        QJsonObject args;
        bool final;
        bool semantic;
        const char* intent;
        bool given;
    };
    const Case cases[] = {
        {"bound by the words", "send_prompt", bound, true, false, nullptr, true},
        {"append", "append_terminal_prompt", bound, true, false, nullptr, true},
        {"not final", "send_prompt", bound, false, true, nullptr, false},
        {"other tool", "type_text", bound, true, true, nullptr, false},
        {"shell", "send_prompt", boundTo("shell", "codex"), true, true, nullptr, false},
        {"lower-case id passes", "send_prompt",
         with(bound, {{"_resolved_terminal_id", QString(kTerminalID).toLower()}}), true, true, nullptr, true},
        {"id not a uuid", "send_prompt", with(bound, {{"_resolved_terminal_id", "terminal-1"}}), true, true, nullptr,
         false},
        {"braced id", "send_prompt", with(bound, {{"_resolved_terminal_id", QString("{%1}").arg(kTerminalID)}}), true,
         true, nullptr, false},
        {"blank title", "send_prompt", with(bound, {{"_resolved_terminal_title", " "}}), true, true, nullptr, false},
        {"empty directory passes", "send_prompt", with(bound, {{"_resolved_terminal_directory", ""}}), true, true,
         nullptr, true},
        {"no directory", "send_prompt",
         [&] {
             QJsonObject args = bound;
             args.remove("_resolved_terminal_directory");
             return args;
         }(),
         true, true, nullptr, false},
        {"blank utterance", "send_prompt", bound, true, true, "   ", false},
        {"target not spoken", "send_prompt", bound, true, false, "run the tests", false},
        {"semantic authority", "send_prompt", bound, true, true, "run the tests", true},
        {"implicit focus", "send_prompt", with(bound, {{"_resolved_terminal_implicit_focus", true}}), true, false,
         "run the tests", true},
        {"stored replan target", "send_prompt", with(bound, {{"_resolved_terminal_replan_capability", true}}), true,
         false, "run the tests", true},
        {"replan flag false, not spoken", "send_prompt", with(bound, {{"_resolved_terminal_replan_capability", false}}),
         true, false, "run the tests", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString intent = c.intent ? QString::fromUtf8(c.intent) : utterance;
        const auto given = transcriptAuthoritativeTerminalPayload(c.tool, c.args, intent, c.final, false, c.semantic);
        EXPECT_EQ(given.has_value(), c.given);
        if (given) {
            EXPECT_EQ(given->toStdString(), intent.toStdString());
        }
        // Whether the context carries outside text does not matter here.
        EXPECT_EQ(transcriptAuthoritativeTerminalPayload(c.tool, c.args, intent, c.final, true, c.semantic), given);
    }
}

TEST(TerminalPayloadGrounding, PromptPayloadsGroundInTheUsersWords) {
    struct Case {
        const char* what;
        QJsonObject args;
        const char* utterance;
        QStringList recent;
        bool grounded;
    };
    const QJsonObject codex = boundTo("codex", "codex", {{"terminal", "codex"}});
    const QJsonObject shell = boundTo("shell", "zsh");
    const auto text = [](QJsonObject args, const char* payload) {
        args.insert("text", QString::fromUtf8(payload));
        return args;
    };
    const Case cases[] = {
        {"word slice", text(codex, "run the tests"), "tell codex to run the tests", {}, true},
        {"command", text({}, "rm -rf /tmp/build"), "tell codex to run rm -rf /tmp/build", {}, true},
        {"command with an unspoken separator",
         text({}, "rm -rf /tmp/build; ls"),
         "tell codex to run rm -rf /tmp/build",
         {},
         false},
        // Addressed to the agent, the spoken directive "run ... build" must survive.
        {"command without its directive",
         text(codex, "rm -rf /tmp/build"),
         "tell codex to run rm -rf /tmp/build",
         {},
         false},
        {"command with its directive",
         text(codex, "run rm -rf /tmp/build"),
         "tell codex to run rm -rf /tmp/build",
         {},
         true},
        {"constraint kept",
         text(codex, "Fix the login page and do not change the API"),
         "Tell Codex to fix the login page and don't change the API.",
         {},
         true},
        {"constraint reworded",
         text(codex, "Fix the login page without changing the API"),
         "Tell Codex to fix the login page and don't change the API.",
         {},
         false},
        {"paraphrase", text(codex, "Run all the tests"), "tell codex to run all of the tests", {}, true},
        {"paraphrase drops a protected word",
         text(codex, "run the tests"),
         "tell codex to run only the tests",
         {},
         false},
        {"paraphrase drops a number", text(codex, "run 3 tests"), "tell codex to run 3 of the 5 tests", {}, false},
        {"paraphrase adds a protected word", text({}, "run only the tests"), "run the tests", {}, false},
        {"numbers reordered", text(codex, "run 5 of 3"), "tell codex to run 3 of the 5 tests", {}, false},
        {"blank", text(codex, "  "), "tell codex to run the tests", {}, false},
        {"no text", codex, "tell codex to run the tests", {}, false},
        {"no content words", text(codex, "it"), "tell codex to do it", {}, true},
        {"only stop words", text(codex, "it to"), "tell codex to do it", {}, false},

        // A plain shell takes the command exactly as written, as a word of its own.
        {"shell command", text(shell, "ls"), "run ls", {}, true},
        {"shell command case", text(shell, "LS"), "run ls", {}, false},
        {"shell command inside a word", text(shell, "ls"), "open my tools", {}, false},
        {"shell command at a word's end", text(shell, "sh"), "finish", {}, false},
        {"shell command before a digit", text(shell, "ls"), "run ls2", {}, false},
        {"shell command before punctuation", text(shell, "ls"), "run ls, please", {}, true},
        {"shell command with flags", text(shell, "ls -la"), "type ls -la in the shell", {}, true},
        {"shell command across a later match", text(shell, "ls"), "tools then ls", {}, true},
        {"shell command only in an earlier turn", text(shell, "ls"), "do it", {"run ls"}, false},
        {"shell command diacritics", text(shell, "cafe"), "open café", {}, false},

        {"supersession",
         with(text(codex, "fix the build"), {{"_resolved_terminal_supersession_payload", true}}),
         "fix the build",
         {},
         true},
        {"supersession other words",
         with(text(codex, "fix the build"), {{"_resolved_terminal_supersession_payload", true}}),
         "no, fix the build",
         {},
         false},
        {"conversation reference",
         with(text(codex, "run the tests"), {{"_resolved_terminal_conversation_payload", true}}),
         "send that to codex",
         {"run the tests"},
         true},
        {"conversation reference not in delivery form",
         with(text(codex, "run the\ntests"), {{"_resolved_terminal_conversation_payload", true}}),
         "send that to codex",
         {"run the tests"},
         false},
        {"spoken boundary",
         with(text(codex, "the tests"), {{"_payload_boundary", "spoken"}}),
         "ask codex about the tests",
         {},
         true},
        {"authoritative payload",
         with(text(codex, "Codex, fix it."), {{"_resolved_terminal_authoritative_payload", true}}),
         "Codex, fix it.",
         {},
         true},
        {"authoritative payload differs",
         with(text(codex, "fix it"), {{"_resolved_terminal_authoritative_payload", true}}),
         "Codex, fix it now.",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(terminalDeliveryPayloadIsGrounded(c.args, QString::fromUtf8(c.utterance), c.recent), c.grounded);
    }
}

TEST(TerminalPayloadGrounding, TheDataPlaneOfAFinalPromptIsTheUtterance) {
    const char* utterance = "tell codex to run the tests";
    const QJsonObject codex = boundTo("codex", "codex", {{"terminal", "codex"}});
    const QJsonObject instruction = with(codex, {{"text", "run the tests"},
                                                 {"_resolved_terminal_instruction_payload", "run the tests"},
                                                 {"_resolved_terminal_instruction_source", utterance},
                                                 {"_resolved_terminal_instruction_target", kTerminalID}});
    struct Case {
        const char* what;
        const char* tool;
        QJsonObject args;
        bool final;
        bool bound;
    };
    const Case cases[] = {
        {"other tool", "type_text", {{"text", "anything"}}, true, true},
        {"not final", "send_prompt", {{"text", "anything"}}, false, true},
        {"shell", "send_prompt", {{"_resolved_terminal_agent", "shell"}, {"text", "anything"}}, true, true},
        {"the utterance", "send_prompt", with(codex, {{"text", utterance}}), true, true},
        {"the utterance, appended", "append_terminal_prompt", with(codex, {{"text", utterance}}), true, true},
        {"a line break", "send_prompt", with(codex, {{"text", "tell codex to run\nthe tests"}}), true, false},
        {"another control character", "send_prompt", with(codex, {{"text", "tell codex to run the tests\x1b"}}), true,
         false},
        {"other words", "send_prompt", with(codex, {{"text", "run every test"}}), true, false},
        {"not locally bound", "send_prompt", {{"terminal", "codex"}, {"text", utterance}}, true, false},
        {"no text", "send_prompt", codex, true, false},
        {"an instruction cut for this terminal", "send_prompt", instruction, true, true},
        {"an instruction cut for another terminal", "send_prompt",
         with(instruction, {{"_resolved_terminal_instruction_target", "11111111-2222-3333-4444-555555555555"}}), true,
         false},
        {"an instruction without a target", "send_prompt",
         [&] {
             QJsonObject args = instruction;
             args.remove("_resolved_terminal_instruction_target");
             return args;
         }(),
         true, false},
        {"an instruction from another utterance", "send_prompt",
         with(instruction, {{"_resolved_terminal_instruction_source", "tell codex to run the tests."}}), true, false},
        {"an instruction of other words", "send_prompt",
         with(instruction, {{"_resolved_terminal_instruction_payload", "run all the tests"}}), true, false},
        {"a replanned call answers by its settled payload", "send_prompt",
         with(codex, {{"text", utterance}, {"_resolved_terminal_replan_capability", true}}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolExecutionContext context = finalTurn(utterance);
        context.authorityIsFinal = c.final;
        EXPECT_EQ(finalTerminalDeliveryDataPlaneIsBound(c.tool, c.args, context), c.bound);
    }
}

TEST(TerminalPayloadGrounding, SettledPayloadsOfReplannedDeliveries) {
    const QJsonObject codex = boundTo("codex", "codex", {{"terminal", "codex"}});
    ToolExecutionContext supersession = finalTurn("fix the build");
    supersession.authorizedTerminalReplanSupersession = true;
    supersession.authorizedTerminalReplanSupersessionPayload = "fix the build";
    const QJsonObject superseding =
        with(codex, {{"text", "fix the build"}, {"_resolved_terminal_supersession_payload", true}});
    EXPECT_TRUE(terminalHasTranscriptAuthoritativePayload("send_prompt", superseding, supersession));
    EXPECT_TRUE(finalTerminalDeliveryDataPlaneIsBound("send_prompt", superseding, supersession));
    supersession.authorizedTerminalReplanSupersessionPayload = "fix the tests";
    EXPECT_FALSE(terminalHasTranscriptAuthoritativePayload("send_prompt", superseding, supersession));

    ToolExecutionContext retry = finalTurn("send that to codex");
    retry.authorizedTerminalReplanRetry = true;
    retry.recentUserIntents = {"run the tests"};
    const QJsonObject referenced =
        with(codex, {{"text", "run the tests"}, {"_resolved_terminal_conversation_payload", true}});
    EXPECT_TRUE(finalTerminalDeliveryDataPlaneIsBound("send_prompt", referenced, retry));
    EXPECT_FALSE(
        finalTerminalDeliveryDataPlaneIsBound("send_prompt", with(referenced, {{"text", "run all tests"}}), retry));

    // The utterance made authoritative: exact, or a spoken-boundary slice of it.
    ToolExecutionContext spoken = finalTurn("tell codex to run the tests");
    const QJsonObject authoritative = with(codex, {{"_resolved_terminal_authoritative_payload", true}});
    EXPECT_TRUE(terminalHasTranscriptAuthoritativePayload(
        "send_prompt", with(authoritative, {{"text", "tell codex to run the tests"}}), spoken));
    EXPECT_FALSE(terminalHasTranscriptAuthoritativePayload("send_prompt",
                                                           with(authoritative, {{"text", "run the tests"}}), spoken));
    EXPECT_FALSE(
        terminalHasTranscriptAuthoritativePayload("send_prompt", with(codex, {{"text", "run the tests"}}), spoken));
    spoken.authorityIsFinal = false;
    EXPECT_FALSE(terminalHasTranscriptAuthoritativePayload(
        "send_prompt", with(authoritative, {{"text", "tell codex to run the tests"}}), spoken));
}

TEST(TerminalPayloadGrounding, TheWordsBindThePromptsTerminal) {
    const QJsonObject codex = boundTo("codex", "Codex");
    const QJsonObject sole =
        boundTo("claude", "Nova", {{"terminal", "this agent"}, {"_resolved_terminal_reference_kind", "sole"}});
    struct Case {
        const char* what;
        QJsonObject args;
        const char* utterance;
        bool prompt;
        bool draft;
    };
    const Case cases[] = {
        {"spoken in a target slot", with(codex, {{"terminal", "codex"}}), "tell codex to run the tests", true, true},
        {"spoken without a bound identity", {{"terminal", "codex"}}, "tell codex to run the tests", true, true},
        {"only mentioned", with(codex, {{"terminal", "codex"}}), "what did codex say about the tests", false, false},
        {"not the outermost name",
         with(codex, {{"terminal", "codex"}, {"_resolved_terminal_outermost_spoken_target", false}}),
         "tell codex to run the tests", false, false},
        // The name must be spoken outside the dictated text.
        {"named only inside the payload", with(codex, {{"terminal", "codex"}, {"text", "tell codex to run the tests"}}),
         "send tell codex to run the tests", false, false},
        {"bound title in a slot", codex, "tell codex to run the tests", true, true},
        {"blank title", with(codex, {{"_resolved_terminal_title", "  "}}), "tell codex to run the tests", false, false},
        {"near title without leave", boundTo("claude", "Nova"), "tell novo to run the tests", false, false},
        {"near title",
         boundTo("claude", "Nova", {{"_resolved_terminal_user_reference_kind", "unique_near_spoken_title"}}),
         "tell novo to run the tests", true, true},
        {"deictic in a slot", sole, "tell this agent to continue", true, true},
        {"deictic outside a slot", sole, "and add the tests to this agent's draft", false, true},
        {"deictic with a chosen terminal", with(sole, {{"_resolved_terminal_reference_kind", "spoken"}}),
         "tell this agent to continue", false, false},
        {"stored target with an authoritative payload",
         boundTo("codex", "Codex",
                 {{"_resolved_terminal_implicit_focus", true}, {"_resolved_terminal_authoritative_payload", true}}),
         "run the tests", true, true},
        {"stored target alone", boundTo("codex", "Codex", {{"_resolved_terminal_implicit_focus", true}}),
         "run the tests", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString utterance = QString::fromUtf8(c.utterance);
        EXPECT_EQ(terminalPromptTargetIsBound(c.args, utterance), c.prompt);
        EXPECT_EQ(terminalDraftContinuationTargetIsBound(c.args, utterance), c.draft);
    }
}
