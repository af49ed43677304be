#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/TerminalComposerPreviewPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalStatusEvidencePolicy.h"

namespace qm::terminalcomposerstatepolicytests {
namespace {

using State = TerminalComposerState;
using Editor = TerminalEditorContentState;
using Input = TerminalReadinessPolicy::ComposerStateInput;

const QString kClaudeComposerScreen = QStringLiteral("Welcome\n\u276F \n  ? for shortcuts");
const QString kCodexComposerScreen =
    QStringLiteral("\u203A \n\n  gpt-5-codex high \u00B7 ~/project \u00B7 100% context left");

Input claude(Editor editor) {
    return {.agent = AgentKind::claude,
            .visibleText = kClaudeComposerScreen,
            .usesAlternateBuffer = true,
            .identityPreviouslyVerified = false,
            .editorContentState = editor,
            .processIsRunning = true};
}

Input codex(Editor editor) {
    return {.agent = AgentKind::codex,
            .visibleText = kCodexComposerScreen,
            .acceptsBracketedPaste = true,
            .editorContentState = editor,
            .processIsRunning = true};
}

template <typename Change>
Input with(Input input, Change change) {
    change(input);
    return input;
}

TEST(TerminalComposerStatePolicy, RawValues) {
    EXPECT_EQ(rawValue(State::empty), "empty");
    EXPECT_EQ(rawValue(State::draft), "draft");
    EXPECT_EQ(rawValue(State::busyOrUnverified), "busy_or_unverified");
}

TEST(TerminalComposerStatePolicy, ComposerStateNeedsTheAgentPositivelyAtItsPrompt) {
    const struct {
        const char* name;
        Input input;
        State expected;
    } cases[] = {
        {"claude empty", claude(Editor::empty), State::empty},
        {"claude typed", claude(Editor::nonEmpty), State::draft},
        {"claude unreadable", claude(Editor::unavailable), State::busyOrUnverified},
        {"claude bound draft over an empty editor",
         with(claude(Editor::empty), [](Input& i) { i.hasBoundAuthoredDraftCapability = true; }), State::draft},
        {"process not running", with(claude(Editor::empty), [](Input& i) { i.processIsRunning = false; }),
         State::busyOrUnverified},
        {"prompt cycle armed", with(claude(Editor::empty), [](Input& i) { i.promptCycleAwaitingFreshPrompt = true; }),
         State::busyOrUnverified},
        {"claude busy",
         with(claude(Editor::empty), [](Input& i) { i.visibleText += "\n\u273B Working (esc to interrupt)"; }),
         State::busyOrUnverified},
        {"claude terms still shown",
         with(claude(Editor::empty), [](Input& i) { i.visibleText.prepend("Please accept the terms\n"); }),
         State::busyOrUnverified},
        {"claude without editor modes", with(claude(Editor::empty), [](Input& i) { i.usesAlternateBuffer = false; }),
         State::busyOrUnverified},
        {"claude without footer", with(claude(Editor::empty), [](Input& i) { i.visibleText = "\u276F "; }),
         State::busyOrUnverified},
        {"mcp servers starting",
         with(claude(Editor::empty), [](Input& i) { i.visibleText += "\nStarting MCP servers"; }),
         State::busyOrUnverified},
        // The composer's own text never reads as a status marker.
        {"marker typed in the composer",
         with(claude(Editor::nonEmpty),
              [](Input& i) {
                  i.visibleText = "\u276F esc to interrupt [y/n]\n  ? for shortcuts";
                  i.statusEvidenceRows = QStringList{"\u276F", "? for shortcuts"};
              }),
         State::draft},
        {"codex empty", codex(Editor::empty), State::empty},
        {"codex typed", codex(Editor::nonEmpty), State::draft},
        {"codex without bracketed paste", with(codex(Editor::empty), [](Input& i) { i.acceptsBracketedPaste = false; }),
         State::busyOrUnverified},
        {"codex unnamed and unread", codex(Editor::unavailable), State::busyOrUnverified},
        {"codex named by its header",
         with(codex(Editor::nonEmpty),
              [](Input& i) { i.visibleText = "OpenAI Codex\nmodel: gpt-5\ndirectory: ~/p\n\u203A fix"; }),
         State::draft},
        {"codex neither named nor verified",
         with(codex(Editor::nonEmpty), [](Input& i) { i.visibleText = "\u203A fix"; }), State::busyOrUnverified},
        {"codex verified before",
         with(codex(Editor::nonEmpty),
              [](Input& i) {
                  i.visibleText = "\u203A fix";
                  i.identityPreviouslyVerified = true;
              }),
         State::draft},
        {"gemini typed",
         {.agent = AgentKind::gemini,
          .visibleText = "> fix",
          .reportedTitle = "Gemini CLI",
          .acceptsBracketedPaste = true,
          .editorContentState = Editor::nonEmpty,
          .processIsRunning = true},
         State::draft},
        {"gemini busy",
         {.agent = AgentKind::gemini,
          .visibleText = "(esc to cancel, 3s)\n> fix",
          .reportedTitle = "Gemini",
          .acceptsBracketedPaste = true,
          .editorContentState = Editor::nonEmpty,
          .processIsRunning = true},
         State::busyOrUnverified},
        {"opencode without its mode line",
         {.agent = AgentKind::opencode,
          .visibleText = "Ask anything...",
          .reportedTitle = "opencode",
          .usesAlternateBuffer = true,
          .editorContentState = Editor::empty,
          .processIsRunning = true},
         State::busyOrUnverified},
        {"opencode with its mode line",
         {.agent = AgentKind::opencode,
          .visibleText = "Ask anything...\n\u2503 Build \u00B7 sonnet",
          .reportedTitle = "opencode",
          .usesAlternateBuffer = true,
          .editorContentState = Editor::empty,
          .processIsRunning = true},
         State::empty},
        {"cursor by its version",
         {.agent = AgentKind::cursor,
          .visibleText = "Cursor Agent v2025.09.04\n\u2192 Add a follow-up",
          .acceptsBracketedPaste = true,
          .editorContentState = Editor::empty,
          .processIsRunning = true},
         State::empty},
        {"grok version line only",
         {.agent = AgentKind::grok,
          .visibleText = "grok 0.1.2 (abc)\n> ",
          .editorContentState = Editor::empty,
          .processIsRunning = true},
         State::busyOrUnverified},
        {"grok version line with paste",
         {.agent = AgentKind::grok,
          .visibleText = "grok 0.1.2 (abc)\n> ",
          .acceptsBracketedPaste = true,
          .editorContentState = Editor::nonEmpty,
          .processIsRunning = true},
         State::draft},
        {"shell",
         {.agent = AgentKind::shell,
          .visibleText = "$ ",
          .acceptsBracketedPaste = true,
          .editorContentState = Editor::empty,
          .processIsRunning = true},
         State::busyOrUnverified},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalReadinessPolicy::composerState(c.input), c.expected) << c.name;
    }
}

TEST(TerminalComposerStatePolicy, AuthoredDraftSubmissionStopsOnlyAtBlockedMarkers) {
    using TerminalReadinessPolicy::authoredDraftSubmissionState;
    const QString busy = QStringLiteral("\u2022 Working (esc to interrupt)\n\u203A my draft");
    EXPECT_EQ(authoredDraftSubmissionState(busy, std::nullopt, true, true), State::draft);
    EXPECT_EQ(authoredDraftSubmissionState(busy + "\nContinue? [y/n]", std::nullopt, true, true),
              State::busyOrUnverified);
    EXPECT_EQ(authoredDraftSubmissionState(busy, std::nullopt, false, true), State::busyOrUnverified);
    EXPECT_EQ(authoredDraftSubmissionState(busy, std::nullopt, true, false), State::busyOrUnverified);
    // A marker inside the composer itself is left out with the composer's cells.
    EXPECT_EQ(authoredDraftSubmissionState("\u203A answer [y/n]", QStringList{"\u203A"}, true, true), State::draft);
}

TerminalStyledRow textRow(int number, const QString& text) {
    TerminalStyledRow row{number, {}, false};
    for (const QChar character : text) row.cells.append({QString(character), false, std::nullopt});
    return row;
}

TEST(TerminalStatusEvidencePolicy, BlanksComposerCellsAndSortsRows) {
    TerminalStyledRow seven = textRow(7, "  abcdefg  ");
    seven.cells[8].character = QString(QChar(0));
    seven.cells.append({QString(), false, std::nullopt});
    const QList<TerminalStyledRow> rows{seven, textRow(2, "\u276F typed"), textRow(2, "again"), textRow(0, "   ")};
    const QList<TerminalComposerCellSpan> spans{{7, {2, 6}}, {2, {1, 20}}};
    EXPECT_EQ(TerminalStatusEvidencePolicy::renderedRows(rows, spans), (QStringList{"", "\u276F", "a", "ef"}));
    EXPECT_EQ(TerminalStatusEvidencePolicy::renderedRows(rows, {}),
              (QStringList{"", "\u276F typed", "again", "abcdef"}));
}

TEST(TerminalComposerPreviewPolicy, JoinsRowsAndComparesWithoutSpacing) {
    using TerminalComposerPreviewPolicy::join;
    EXPECT_EQ(join({{"  fix the", false}, {"parser", true}}), "fix theparser");
    EXPECT_EQ(join({{"first\t line", false}, {"second", false}, {"", false}}), "first line second");
    EXPECT_EQ(join({}), "");
    EXPECT_EQ(TerminalComposerPreviewPolicy::comparisonText("Fix\tThe\nPARSER \u2028now"), "fixtheparsernow");
    EXPECT_EQ(TerminalComposerPreviewPolicy::comparisonText(""), "");
}

}  // namespace
}  // namespace qm::terminalcomposerstatepolicytests
