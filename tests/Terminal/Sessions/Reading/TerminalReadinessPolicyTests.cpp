#include <optional>

#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicyTestSupport.h"

namespace qm::terminalreadinesspolicytests {
namespace {

namespace ReadinessPolicy = TerminalReadinessPolicy;
using Signal = TerminalActivitySignal;

QString u8(const char* text) { return QString::fromUtf8(text); }

const Signal busy = Signal::busy();
const Signal idle = Signal::idlePrompt();
const Signal unsure = Signal::indeterminate();
Signal blocked(const char* reason) { return Signal::blocked(u8(reason)); }

// Twenty filler lines, so that a marker on top sits outside every tail region.
QString withFillerBelow(const char* top) {
    QString text = u8(top);
    for (int i = 0; i < 20; ++i) text += QStringLiteral("\nfiller line %1").arg(i);
    return text;
}

const char* const kClaudeScreen =
    " \u273B Welcome!\n"
    "\u2500\u2500\u2500\u2500\u2500\u2500\n"
    "\u276F Try \"refactor the parser\"\n"
    "\u2500\u2500\u2500\u2500\u2500\u2500\n"
    "  ? for shortcuts";

const char* const kClaudeBareScreen =
    "\u2500\u2500\u2500\u2500\u2500\u2500\n"
    "\u276F \n"
    "\u2500\u2500\u2500\u2500\u2500\u2500\n"
    "  ? for shortcuts";

TEST(TerminalReadinessPolicy, NormalizesCaseDiacriticsAndWhiteSpace) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"  Esc\u00A0to\t\tINTERRUPT \n", "esc to interrupt"},
        {"Caf\u00E9 \u00DCber na\u0308ive", "cafe uber naive"},
        {"line one\r\nline\u2003two\u2028three", "line one line two three"},
        {"Responding\u2026 \u203A \u276F", "responding\u2026 \u203A \u276F"},  // no compatibility folding
        {" \n\t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ReadinessPolicy::normalized(u8(c.input)), u8(c.expected));
    }
}

TEST(TerminalReadinessPolicy, SplitsLinesAsTheTranscriptDoes) {
    EXPECT_EQ(ReadinessPolicy::TranscriptBufferCompatibleLines::split(u8("a\r\nb\rc\n\n \u00A0 \n\u00A0 d\u00A0 e ")),
              (QStringList{"a", "b", "c", u8("d  e")}));
    EXPECT_EQ(ReadinessPolicy::TranscriptBufferCompatibleLines::split(QString()), QStringList());
}

TEST(TerminalReadinessPolicy, StatusLinesFallBackOnlyWhenNoRowsAreGiven) {
    const QStringList fallback{"fallback"};
    EXPECT_EQ(ReadinessPolicy::normalizedStatusLines(std::nullopt, fallback), fallback);
    EXPECT_EQ(ReadinessPolicy::normalizedStatusLines(QStringList(), fallback), QStringList());
    EXPECT_EQ(ReadinessPolicy::normalizedStatusLines(QStringList{"  Esc  To  ", "", " ", "B"}, fallback),
              (QStringList{"esc to", "b"}));
}

TEST(TerminalReadinessPolicy, ClaudeFooterNeedsTheHintOrACurrentMode) {
    EXPECT_TRUE(ReadinessPolicy::hasCurrentClaudeFooter("? for shortcuts"));
    EXPECT_TRUE(ReadinessPolicy::hasCurrentClaudeFooter(u8("\u23F5\u23F5 accept edits on (shift+tab to cycle)")));
    EXPECT_TRUE(ReadinessPolicy::hasCurrentClaudeFooter("plan mode on (shift+tab to cycle)"));
    EXPECT_FALSE(ReadinessPolicy::hasCurrentClaudeFooter("(shift+tab to cycle)"));
    EXPECT_FALSE(ReadinessPolicy::hasCurrentClaudeFooter("accept edits on"));
}

TEST(TerminalReadinessPolicy, GrokEmptyPromptIsAChevronWithNothingTyped) {
    for (const char* line : {"\u276F", ">", "\u2502 \u276F \u2502", "| >", "\u2503\u276F"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(ReadinessPolicy::hasCurrentGrokEmptyPrompt({u8(line)}));
    }
    for (const char* line : {"\u276F hello", "> >", "\u2502 \u2502", "", "x \u276F"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ReadinessPolicy::hasCurrentGrokEmptyPrompt({u8(line)}));
    }
}

TEST(TerminalReadinessPolicy, RecognisesBusyScreens) {
    const struct {
        const char* name;
        AgentKind agent;
        QString text;
        std::optional<QStringList> statusRows;
        Signal expected;
    } cases[] = {
        {"interrupt hint", AgentKind::shell, u8("work\n\u273B Percolating\u2026 (esc to interrupt)"), {}, busy},
        {"hint with odd spacing", AgentKind::shell, u8("Esc\u00A0to\t\tInterrupt"), {}, busy},
        {"hint split over two lines", AgentKind::shell, u8("press esc to\ninterrupt"), {}, busy},
        {"responding with ellipsis", AgentKind::shell, u8("Responding\u2026"), {}, busy},
        {"responding with full stops", AgentKind::shell, u8("responding..."), {}, busy},
        {"starting mcp servers in the tail", AgentKind::shell, u8("Starting MCP servers (1/3)"), {}, busy},
        {"starting mcp server anywhere on screen", AgentKind::shell, withFillerBelow("Starting MCP server"), {}, busy},
        {"hint above the last 8 lines", AgentKind::shell, withFillerBelow("esc to interrupt"), {}, unsure},
        {"spinner and thinking", AgentKind::shell, u8("\u2733 Thinking\u2026"), {}, busy},
        {"thinking with full stops", AgentKind::shell, u8("thinking..."), {}, busy},
        {"thinking alone", AgentKind::shell, u8("Thinking"), {}, busy},
        {"thinking and more words", AgentKind::shell, u8("\u2733 Thinking about the parser"), {}, unsure},
        {"thinking after other words", AgentKind::shell, u8("\u2733\nabout thinking"), {}, unsure},
        {"gemini cancel hint", AgentKind::gemini, u8("\u280B Reticulating (esc to cancel, 12s)"), {}, busy},
        {"gemini hint split over lines",
         AgentKind::gemini,
         u8("\u280B Reticulating (esc to cancel,\n12s)"),
         {},
         unsure},
        {"gemini hint shown by another agent", AgentKind::shell, u8("(esc to cancel, 12s)"), {}, unsure},
        {"cursor stop hint beside its prompt",
         AgentKind::cursor,
         u8("\u2192 Add a follow-up   ctrl+c to stop"),
         {},
         busy},
        {"cursor stop hint beside run a command", AgentKind::cursor, u8("Run a command  Ctrl+C to stop"), {}, busy},
        {"cursor stop hint on another line",
         AgentKind::cursor,
         u8("\u2192 Add a follow-up\nctrl+c to stop"),
         {},
         unsure},
        {"typed hint blanked from status rows", AgentKind::shell, u8("\u276F esc to interrupt"),
         QStringList{u8(""), u8("")}, unsure},
        {"status rows given but empty", AgentKind::shell, u8("esc to interrupt"), QStringList(), unsure},
        {"status rows seen instead of the screen", AgentKind::shell, u8("calm"), QStringList{"esc to interrupt"}, busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ReadinessPolicy::activity({.agent = c.agent, .visibleText = c.text, .statusEvidenceRows = c.statusRows}),
            c.expected);
    }
}

TEST(TerminalReadinessPolicy, AgentOwnedBusyMarkersLookAtTheLastEightLines) {
    QStringList lines{"(esc to cancel, 3s)"};
    EXPECT_TRUE(ReadinessPolicy::hasAgentOwnedBusyMarker(AgentKind::gemini, lines));
    EXPECT_FALSE(ReadinessPolicy::hasAgentOwnedBusyMarker(AgentKind::claude, lines));
    for (int i = 0; i < 8; ++i) lines.append("filler");
    EXPECT_FALSE(ReadinessPolicy::hasAgentOwnedBusyMarker(AgentKind::gemini, lines));
}

TEST(TerminalReadinessPolicy, BlockedScreensReportTheirReason) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"Select login method:", "Finish signing in before Quillmere sends the queued prompt."},
        {"Sign in with ChatGPT", "Finish signing in before Quillmere sends the queued prompt."},
        {"You are Not Logged In", "Finish signing in before Quillmere sends the queued prompt."},
        {"Please authenticate to continue", "Finish authentication before Quillmere sends the queued prompt."},
        {"Error: Invalid API key", "Fix the agent's API-key setup before Quillmere sends the queued prompt."},
        {"Enter your API key:", "Finish the agent's API-key setup before Quillmere sends the queued prompt."},
        {"Do you trust the files in this folder?", "Resolve the agent's workspace-trust prompt first."},
        {"Trust this workspace?", "Resolve the agent's workspace-trust prompt first."},
        {"Upgrade required: run npm i -g", "Finish the required agent update first."},
        {"Updating Cursor Agent\u2026", "Wait for the Cursor Agent update to finish."},
        {"Press Enter to continue", "Complete the agent's startup step first."},
        {"Please accept the updated terms", "Review the agent's updated terms before continuing."},
        {"Terms of Service have changed", "Review the agent's terms prompt before continuing."},
        {"Choose the text style that looks best", "Finish the agent's first-run setup before continuing."},
        {"Use Claude Code's terminal setup?", "Finish Claude Code's terminal setup before continuing."},
        {"Choose how commands should be executed", "Choose Cursor's command-safety mode before continuing."},
        {"Unable to connect to Anthropic services", "Restore Claude Code's connection before continuing."},
        {"Failed to connect to api.anthropic.com: ECONNREFUSED", "Restore Claude Code's connection before continuing."},
        {"Unable to connect to API (ECONNRESET)", "Restore the agent's connection before continuing."},
        {"Failed to reach the Cursor API", "Restore Cursor Agent's connection before continuing."},
        {"This tool requires permission", "Resolve the agent's permission prompt first."},
        {"Grant access to Documents?", "Resolve the agent's access prompt first."},
        {"Overwrite? (Yes/No)", "Resolve the agent's confirmation prompt first."},
        // Table order decides between two markers, not screen order.
        {"Continue? [y/N]\nPress any key", "Complete the agent's startup step first."},
        {"Confirm (y/n)\nTrust this directory", "Resolve the agent's workspace-trust prompt first."},
        // A marker broken across lines still reads as one.
        {"Do you\ntrust the authors?", "Resolve the agent's workspace-trust prompt first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadinessPolicy::activity({.agent = AgentKind::codex,
                                             .visibleText = u8(c.text),
                                             .acceptsBracketedPaste = true,
                                             .emptyEditorIsStyleVerified = true}),
                  blocked(c.reason));
    }
    EXPECT_EQ(ReadinessPolicy::blockedMarkers().size(), 43);
}

TEST(TerminalReadinessPolicy, BusyWinsOverBlockedAndBlockedOverThePrompt) {
    EXPECT_EQ(ReadinessPolicy::activity(
                  {.agent = AgentKind::claude, .visibleText = u8("Allow access? (y/n)\nesc to interrupt")}),
              busy);
    // The Claude screen is otherwise idle, but the question above it stands.
    EXPECT_EQ(ReadinessPolicy::activity({.agent = AgentKind::claude,
                                         .visibleText = u8("Proceed? (y/n)\n") + u8(kClaudeScreen),
                                         .usesAlternateBuffer = true,
                                         .emptyEditorIsStyleVerified = true}),
              blocked("Resolve the agent's confirmation prompt first."));
}

TEST(TerminalReadinessPolicy, StatusRegionNarrowsOnceIdentityIsVerified) {
    const QString text = withFillerBelow("Trust this folder?");
    const Signal trust = blocked("Resolve the agent's workspace-trust prompt first.");
    EXPECT_EQ(ReadinessPolicy::activity({.agent = AgentKind::shell, .visibleText = text}), trust);
    EXPECT_EQ(
        ReadinessPolicy::activity({.agent = AgentKind::shell, .visibleText = text, .identityPreviouslyVerified = true}),
        unsure);
    // Composer cells blanked out of the status rows hide a typed marker.
    EXPECT_EQ(ReadinessPolicy::activity(
                  {.agent = AgentKind::shell, .visibleText = "(y/n)", .statusEvidenceRows = QStringList{""}}),
              unsure);
}

TEST(TerminalReadinessPolicy, ClaudeTermsLeftAboveALivePromptDoNotBlock) {
    const QString screen = u8("Please accept the terms to continue\n") + u8(kClaudeScreen);
    const Signal terms = blocked("Review the agent's terms prompt before continuing.");
    const struct {
        const char* name;
        QString text;
        AgentKind agent;
        bool paste;
        std::optional<bool> style;
        Signal expected;
    } cases[] = {
        {"live prompt below", screen, AgentKind::claude, true, true, idle},
        {"style not verified", screen, AgentKind::claude, true, false, terms},
        {"no style evidence", screen, AgentKind::claude, true, std::nullopt, terms},
        {"no editor gate", screen, AgentKind::claude, false, true, terms},
        {"no footer", u8("Please accept the terms to continue\n\u276F"), AgentKind::claude, true, true, terms},
        {"another agent", screen, AgentKind::codex, true, true, terms},
        // The exception ends the scan: later rows are not consulted.
        {"later row after terms", screen + u8("\n(y/n)"), AgentKind::claude, true, true, idle},
        {"earlier row still blocks", u8("Do you trust this?\n") + screen, AgentKind::claude, true, true,
         blocked("Resolve the agent's workspace-trust prompt first.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadinessPolicy::activity({.agent = c.agent,
                                             .visibleText = c.text,
                                             .acceptsBracketedPaste = c.paste,
                                             .emptyEditorIsStyleVerified = c.style}),
                  c.expected);
    }
}

struct PromptCase {
    const char* name;
    AgentKind agent;
    const char* text;
    const char* title = "";
    bool alternate = false;
    bool paste = false;
    bool verified = false;
    std::optional<bool> style = std::nullopt;
    Signal expected = unsure;
};

void expectPromptCases(std::initializer_list<PromptCase> cases) {
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadinessPolicy::activity({.agent = c.agent,
                                             .visibleText = u8(c.text),
                                             .reportedTitle = u8(c.title),
                                             .usesAlternateBuffer = c.alternate,
                                             .acceptsBracketedPaste = c.paste,
                                             .identityPreviouslyVerified = c.verified,
                                             .emptyEditorIsStyleVerified = c.style}),
                  c.expected);
    }
}

TEST(TerminalReadinessPolicy, ClaudePrompt) {
    expectPromptCases({
        {.name = "footer and verified empty editor prove it",
         .agent = AgentKind::claude,
         .text = kClaudeScreen,
         .alternate = true,
         .style = true,
         .expected = idle},
        {.name = "editor not verified empty",
         .agent = AgentKind::claude,
         .text = kClaudeScreen,
         .alternate = true,
         .style = false},
        {.name = "no editor gate", .agent = AgentKind::claude, .text = kClaudeScreen, .style = true},
        {.name = "no style: bare chevron and name in title",
         .agent = AgentKind::claude,
         .text = kClaudeBareScreen,
         .title = "\u2733 Claude Code",
         .paste = true,
         .expected = idle},
        {.name = "no style: bare chevron, no name",
         .agent = AgentKind::claude,
         .text = kClaudeBareScreen,
         .paste = true},
        {.name = "no style: bare chevron, identity known",
         .agent = AgentKind::claude,
         .text = kClaudeBareScreen,
         .paste = true,
         .verified = true,
         .expected = idle},
        {.name = "no style: placeholder on the prompt line",
         .agent = AgentKind::claude,
         .text = kClaudeScreen,
         .title = "Claude Code",
         .paste = true},
        {.name = "no footer", .agent = AgentKind::claude, .text = "Claude Code\n\u276F", .paste = true},
        {.name = "mode footer",
         .agent = AgentKind::claude,
         .text = "\u276F\n\u23F5\u23F5 auto mode on (shift+tab to cycle)",
         .alternate = true,
         .style = true,
         .expected = idle},
    });
}

TEST(TerminalReadinessPolicy, CodexPrompt) {
    const char* screen = ">_ OpenAI Codex (v0.42.0)\nmodel: gpt-5-codex high\n\u203A Ask Codex to do anything";
    expectPromptCases({
        {.name = "verified empty, paste on",
         .agent = AgentKind::codex,
         .text = screen,
         .paste = true,
         .style = true,
         .expected = idle},
        // Codex draws its composer while it sets up, before its model line, and a choice of its
        // own may come up over it then.
        {.name = "named without its model",
         .agent = AgentKind::codex,
         .text = ">_ OpenAI Codex (v0.177.3)\n/tmp/project\n\u203A Ask Codex to do anything\n? for shortcuts",
         .title = "codex",
         .paste = true,
         .style = true},
        {.name = "status line of a model of any name",
         .agent = AgentKind::codex,
         .text = ">_ OpenAI Codex (v0.177.3)\n/tmp/project\n\u203A Ask Codex to do anything\n"
                 "fake-model medium \u00B7 100% left \u00B7 ~/project",
         .paste = true,
         .style = true,
         .expected = idle},
        {.name = "alternate screen without paste",
         .agent = AgentKind::codex,
         .text = screen,
         .alternate = true,
         .style = true},
        {.name = "not verified empty", .agent = AgentKind::codex, .text = screen, .paste = true, .style = false},
        {.name = "no style: bare chevron",
         .agent = AgentKind::codex,
         .text = "OpenAI Codex\nmodel: gpt-5-codex\n\u203A ",
         .paste = true,
         .expected = idle},
        {.name = "no style: bare guillemet",
         .agent = AgentKind::codex,
         .text = "model: gpt-5-codex\n\u00BB",
         .title = "codex",
         .paste = true,
         .expected = idle},
        {.name = "no style: placeholder", .agent = AgentKind::codex, .text = screen, .paste = true},
        {.name = "model line proves identity",
         .agent = AgentKind::codex,
         .text = "\u203A\ngpt-5.1-mini high \u00B7 ~/repo",
         .paste = true,
         .expected = idle},
        {.name = "o-series model line",
         .agent = AgentKind::codex,
         .text = "\u203A\no4-mini | /srv/app",
         .paste = true,
         .expected = idle},
        {.name = "model without a hyphen",
         .agent = AgentKind::codex,
         .text = "\u203A\ngpt5 high \u00B7 ~/repo",
         .paste = true},
        {.name = "no identity", .agent = AgentKind::codex, .text = "\u203A", .paste = true},
    });
}

TEST(TerminalReadinessPolicy, GeminiAndCursorPrompts) {
    expectPromptCases({
        {.name = "gemini composer",
         .agent = AgentKind::gemini,
         .text = "\u2502 >   Type your message or @path/to/file \u2502",
         .title = "Gemini CLI",
         .paste = true,
         .expected = idle},
        {.name = "gemini tips",
         .agent = AgentKind::gemini,
         .text = "Tips for getting started:\n> hello",
         .title = "Gemini",
         .alternate = true,
         .expected = idle},
        {.name = "gemini unnamed", .agent = AgentKind::gemini, .text = "Type your message", .paste = true},
        {.name = "gemini no gate", .agent = AgentKind::gemini, .text = "Type your message", .title = "Gemini"},
        {.name = "gemini no prompt text", .agent = AgentKind::gemini, .text = "> ", .title = "Gemini", .paste = true},
        {.name = "cursor first prompt",
         .agent = AgentKind::cursor,
         .text = "Cursor Agent v2025.09.04-fc40cd1\n\u2192 Plan, search, build anything",
         .alternate = true,
         .expected = idle},
        {.name = "cursor follow-up, version in title",
         .agent = AgentKind::cursor,
         .text = "\u2192 Add a follow-up",
         .title = "Cursor Agent  v2026.01.02",
         .paste = true,
         .expected = idle},
        {.name = "cursor old version scheme",
         .agent = AgentKind::cursor,
         .text = "Cursor Agent v1.2.3\n\u2192 Add a follow-up",
         .paste = true},
        {.name = "cursor stop hint apart from the prompt",
         .agent = AgentKind::cursor,
         .text = "Cursor Agent v2025.09.04\n\u2192 Add a follow-up\nctrl+c to stop",
         .paste = true,
         .expected = idle},
    });
}

TEST(TerminalReadinessPolicy, OpenCodePrompt) {
    const char* hint = "\u2503 Ask anything... \"Fix a TODO\"\n  tab switch agent   ctrl+p commands";
    const char* footer = "\u2503 Build \u00B7 claude-sonnet-4";
    const char* both = "\u2503 Ask anything...\n\u2503 Plan | gpt-5\n  ctrl+p commands";
    expectPromptCases({
        {.name = "hint alone",
         .agent = AgentKind::opencode,
         .text = hint,
         .title = "opencode",
         .alternate = true,
         .expected = idle},
        {.name = "footer, no style evidence",
         .agent = AgentKind::opencode,
         .text = footer,
         .title = "OpenCode",
         .alternate = true,
         .expected = idle},
        {.name = "footer, not verified empty",
         .agent = AgentKind::opencode,
         .text = footer,
         .title = "opencode",
         .alternate = true,
         .style = false},
        {.name = "footer and hint, not verified empty",
         .agent = AgentKind::opencode,
         .text = both,
         .title = "open code",
         .alternate = true,
         .style = false,
         .expected = idle},
        {.name = "footer, verified empty",
         .agent = AgentKind::opencode,
         .text = footer,
         .title = "opencode",
         .alternate = true,
         .style = true,
         .expected = idle},
        {.name = "neither", .agent = AgentKind::opencode, .text = "\u2503", .title = "opencode", .alternate = true},
        {.name = "no gate", .agent = AgentKind::opencode, .text = hint, .title = "opencode"},
        {.name = "unnamed", .agent = AgentKind::opencode, .text = hint, .alternate = true},
    });
}

TEST(TerminalReadinessPolicy, GrokPrompt) {
    const char* versioned = "grok 0.1.38 (a1b2c3d)\n\u2502 \u276F \u2502";
    const char* moded = "\u276F\ngrok-code-fast-1 \u00B7 always-approve";
    expectPromptCases({
        {.name = "version line and build version, no gate needed",
         .agent = AgentKind::grok,
         .text = versioned,
         .title = "Grok Build 0.1.38",
         .expected = idle},
        {.name = "build version with a channel",
         .agent = AgentKind::grok,
         .text = versioned,
         .title = "grok build beta 1.2.0-rc1",
         .style = false,
         .expected = idle},
        {.name = "version line, identity verified earlier",
         .agent = AgentKind::grok,
         .text = versioned,
         .verified = true,
         .expected = idle},
        {.name = "version line without build version", .agent = AgentKind::grok, .text = versioned},
        {.name = "mode footer, chevron and gate",
         .agent = AgentKind::grok,
         .text = moded,
         .paste = true,
         .expected = idle},
        {.name = "mode footer without gate", .agent = AgentKind::grok, .text = moded},
        {.name = "typed text", .agent = AgentKind::grok, .text = "\u276F hi\ngrok-4 \u00B7 ask", .paste = true},
    });
}

TEST(TerminalReadinessPolicy, EmptyScreensAndUnknownAgentsAreNeverIdle) {
    for (const AgentKind agent : AgentKinds::allCases()) {
        SCOPED_TRACE(rawValue(agent).toStdString());
        EXPECT_EQ(ReadinessPolicy::activity({.agent = agent, .visibleText = "\n  \n"}), unsure);
    }
    // Claude's proven prompt means nothing to the shell.
    EXPECT_EQ(ReadinessPolicy::activity({.agent = AgentKind::shell,
                                         .visibleText = u8(kClaudeScreen),
                                         .reportedTitle = "Claude Code",
                                         .usesAlternateBuffer = true,
                                         .acceptsBracketedPaste = true,
                                         .identityPreviouslyVerified = true,
                                         .emptyEditorIsStyleVerified = true}),
              unsure);
}

TEST(TerminalReadinessPolicy, DecisionFollowsActivity) {
    EXPECT_EQ(ReadinessPolicy::decision(idle), TerminalReadinessDecision::ready());
    EXPECT_EQ(ReadinessPolicy::decision(busy), TerminalReadinessDecision::waiting());
    EXPECT_EQ(ReadinessPolicy::decision(unsure), TerminalReadinessDecision::waiting());
    EXPECT_EQ(ReadinessPolicy::decision(blocked("Answer it.")), TerminalReadinessDecision::blocked(u8("Answer it.")));
}

}  // namespace
}  // namespace qm::terminalreadinesspolicytests
