#include <optional>

#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/TerminalEditorStylePolicy.h"
#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"
#include "Terminal/Sessions/Reading/TerminalStyledRowWindowPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtEmulator.h"
#include "Vt/VtTestHelpers.h"

namespace qm::terminaleditorstylepolicytests {
namespace {

using ContentState = TerminalEditorContentState;
using Rows = QList<TerminalStyledRow>;

const QString kDefault = QStringLiteral("default");
const QString kGrey = QStringLiteral("indexed:244");

// A row of plain cells in the default colour, one per character.
TerminalStyledRow row(int number, const QString& text, bool wrapped = false) {
    TerminalStyledRow styled{number, {}, wrapped};
    for (const char32_t codePoint : text.toUcs4())
        styled.cells.append({QString::fromUcs4(&codePoint, 1), false, kDefault});
    return styled;
}

TerminalStyledRow painted(TerminalStyledRow styled, int from, int to, std::optional<QString> signature, bool dim) {
    for (int column = from; column < to && column < styled.cells.size(); ++column) {
        styled.cells[column].foregroundSignature = signature;
        styled.cells[column].isDim = dim;
    }
    return styled;
}

TerminalComposerCellSpan span(int row, int lower, int upper) { return {row, {lower, upper}}; }

struct Case {
    const char* name;
    AgentKind agent;
    Rows rows;
    int cursorRow;
    int cursorColumn;
    ContentState state;
    QList<TerminalComposerCellSpan> spans;
};

void expectCases(const QList<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalEditorEvidence evidence =
            TerminalEditorStylePolicy::evidence(c.agent, c.rows, c.cursorRow, c.cursorColumn);
        EXPECT_EQ(evidence.contentState, c.state);
        EXPECT_EQ(evidence.composerSpans, c.spans);
    }
}

TEST(TerminalStyledRowWindowPolicy, ReachesThreeRowsAboveTheCursorOrTwelveAboveTheBottom) {
    const struct {
        int rows, cursor, lower, upper;
    } cases[] = {{0, 0, 0, 0},    {40, 39, 28, 40}, {40, 10, 7, 40}, {40, 0, 0, 40},
                 {40, -3, 0, 40}, {5, 4, 0, 5},     {40, 99, 28, 40}};
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalStyledRowWindowPolicy::rowsToInspect(c.rows, c.cursor),
                  (TerminalIndexRange{c.lower, c.upper}))
            << c.rows << " rows, cursor " << c.cursor;
    }
}

TEST(TerminalEditorStylePolicy, EditorWindowWidensUpToTheStartOfTheCursorsWrappedLine) {
    VtEmulator emulator(10, 30);
    // A hard line on row 14, then one logical line of 100 characters from row 15 to 24.
    test::feed(emulator, "\x1b[15;1Hx\r\n" + std::string(100, 'a'));
    const VtScreen& screen = emulator.screen();
    ASSERT_EQ(screen.cursorRow(), 24);
    EXPECT_EQ(TerminalStyledRowWindowPolicy::rowsToInspect(30, 24).lower, 18);
    EXPECT_EQ(TerminalSession::styledEditorRowRange(screen, 24), (TerminalIndexRange{15, 30}));
    // A cursor on an unwrapped row keeps the plain window.
    EXPECT_EQ(TerminalSession::styledEditorRowRange(screen, 14), (TerminalIndexRange{11, 30}));
    EXPECT_EQ(TerminalSession::styledEditorRowRange(VtEmulator(10, 30).screen(), 0), (TerminalIndexRange{0, 30}));
}

TEST(TerminalEditorStylePolicy, NoRowsOrNoRulesProveNothing) {
    for (const AgentKind agent : AgentKinds::allCases()) {
        SCOPED_TRACE(rawValue(agent).toStdString());
        EXPECT_EQ(TerminalEditorStylePolicy::evidence(agent, {}, 0, 0), TerminalEditorEvidence{});
    }
    expectCases({{"shell prompt", AgentKind::shell, {row(0, "$ ls")}, 0, 4, ContentState::unavailable, {}}});
    EXPECT_TRUE(TerminalPromptGlyphPolicy::glyphs(AgentKind::gemini).isEmpty());
    EXPECT_EQ(TerminalPromptGlyphPolicy::glyphs(AgentKind::codex), (QSet<QString>{"\u203A", "\u00BB"}));
}

TEST(TerminalEditorStylePolicy, ClaudeTellsItsGreySuggestionFromTypedText) {
    const TerminalStyledRow hint = painted(row(2, "  ? for shortcuts"), 0, 17, kGrey, false);
    const TerminalStyledRow suggestion = painted(row(0, "\u276F Try \"fix\""), 2, 11, kGrey, false);
    const TerminalStyledRow typed = row(0, "\u276F fix it");
    const TerminalStyledRow list = row(1, "\u276F 1. Yes");
    expectCases({
        {"suggestion, cursor on it",
         AgentKind::claude,
         {suggestion, hint},
         0,
         2,
         ContentState::empty,
         {span(0, 1, 11)}},
        {"suggestion, cursor anywhere", AgentKind::claude, {suggestion, hint}, 2, 0, ContentState::empty, {}},
        {"dim suggestion",
         AgentKind::claude,
         {painted(typed, 2, 8, kDefault, true), hint},
         0,
         8,
         ContentState::empty,
         {span(0, 1, 8)}},
        {"typed", AgentKind::claude, {typed, hint}, 0, 8, ContentState::nonEmpty, {span(0, 1, 8)}},
        {"cursor inside typed text",
         AgentKind::claude,
         {typed, hint},
         0,
         5,
         ContentState::unavailable,
         {span(0, 1, 8)}},
        {"cursor on the first text column",
         AgentKind::claude,
         {typed, hint},
         0,
         2,
         ContentState::empty,
         {span(0, 1, 8)}},
        {"bare glyph", AgentKind::claude, {row(0, "\u276F"), hint}, 0, 2, ContentState::empty, {}},
        {"bare glyph, cursor elsewhere",
         AgentKind::claude,
         {row(0, "\u276F"), hint},
         0,
         5,
         ContentState::unavailable,
         {}},
        // The bottom-most glyph row is a selection list, not the composer.
        {"selection list below",
         AgentKind::claude,
         {typed, list, hint},
         0,
         8,
         ContentState::unavailable,
         {span(0, 1, 8)}},
        {"grey text without the hint",
         AgentKind::claude,
         {suggestion},
         0,
         11,
         ContentState::nonEmpty,
         {span(0, 1, 11)}},
    });
}

TEST(TerminalEditorStylePolicy, CodexReadsItsGlyphRowWrappedDraftsAndBareDrafts) {
    const TerminalStyledRow suggestion = painted(row(0, "\u203A Ask Codex"), 2, 11, kDefault, true);
    const TerminalStyledRow typed = row(0, "\u203A fix it");
    const TerminalStyledRow status = row(3, "  gpt-5-codex high \u00B7 ~/project");
    expectCases({
        {"suggestion at the cursor", AgentKind::codex, {suggestion}, 0, 2, ContentState::empty, {span(0, 1, 11)}},
        {"suggestion left of the cursor",
         AgentKind::codex,
         {suggestion},
         0,
         4,
         ContentState::unavailable,
         {span(0, 1, 11)}},
        {"typed", AgentKind::codex, {typed}, 0, 8, ContentState::nonEmpty, {span(0, 1, 8)}},
        {"cursor inside typed text", AgentKind::codex, {typed}, 0, 4, ContentState::unavailable, {span(0, 1, 8)}},
        {"lone glyph", AgentKind::codex, {row(0, "\u203A")}, 0, 2, ContentState::empty, {}},
        {"cursor on the glyph", AgentKind::codex, {typed}, 0, 0, ContentState::unavailable, {span(0, 1, 8)}},
        {"wrapped draft",
         AgentKind::codex,
         {row(0, "\u00BB first part"), row(1, "second", true), row(2, "end", true)},
         2,
         3,
         ContentState::nonEmpty,
         {span(0, 1, 12), span(1, 0, 6), span(2, 0, 3)}},
        {"wrapped dim suggestion",
         AgentKind::codex,
         {painted(row(0, "\u203A abc"), 2, 5, kDefault, true), row(1, "d", true)},
         1,
         1,
         ContentState::unavailable,
         {span(0, 1, 5), span(1, 0, 1)}},
        {"bare draft above the status line",
         AgentKind::codex,
         {row(0, "more text"), row(1, ""), row(2, ""), status},
         0,
         9,
         ContentState::nonEmpty,
         {span(0, 0, 9)}},
        {"bare text without the status line",
         AgentKind::codex,
         {row(0, "more text"), row(1, "")},
         0,
         9,
         ContentState::unavailable,
         {}},
        {"bare text, rows between not blank",
         AgentKind::codex,
         {row(0, "more text"), row(1, "x"), row(2, "y"), status},
         0,
         9,
         ContentState::unavailable,
         {}},
        {"cursor above the composer with its suggestion",
         AgentKind::codex,
         {row(0, "tips"), painted(row(1, "\u203A Ask Codex"), 2, 11, kDefault, true)},
         0,
         6,
         ContentState::empty,
         {}},
    });
}

TEST(TerminalEditorStylePolicy, GrokReadsTheTextInsideItsFrame) {
    const TerminalStyledRow blank = row(0, "\u2502 >        \u2502");
    const TerminalStyledRow typed = row(0, "\u2502 > hello  \u2502");
    expectCases({
        {"blank composer", AgentKind::grok, {blank}, 0, 4, ContentState::empty, {}},
        {"typed", AgentKind::grok, {typed}, 0, 9, ContentState::nonEmpty, {span(0, 3, 9)}},
        {"cursor on the border", AgentKind::grok, {typed}, 0, 11, ContentState::nonEmpty, {span(0, 3, 9)}},
        {"cursor right of the border", AgentKind::grok, {typed}, 0, 12, ContentState::unavailable, {}},
        {"no marker", AgentKind::grok, {row(0, "\u2502 hello \u2502")}, 0, 8, ContentState::unavailable, {}},
    });
}

TEST(TerminalEditorStylePolicy, PlaceholderAgentsReadTheirPhrasesAndTrailingText) {
    const TerminalStyledRow footer = row(2, "\u2503 Build \u00B7 claude-sonnet-4");
    expectCases({
        {"opencode without footer",
         AgentKind::opencode,
         {row(0, "\u2503 fix it")},
         0,
         8,
         ContentState::unavailable,
         {span(0, 0, 8)}},
        {"opencode placeholder",
         AgentKind::opencode,
         {row(0, "\u2503 Ask  anything... \"Fix\""), footer},
         0,
         2,
         ContentState::empty,
         {}},
        {"opencode typed",
         AgentKind::opencode,
         {row(0, "\u2503 fix it"), footer},
         0,
         8,
         ContentState::nonEmpty,
         {span(0, 0, 8)}},
        {"opencode blank cursor row", AgentKind::opencode, {row(0, ""), footer}, 0, 2, ContentState::empty, {}},
        {"gemini placeholder any case and accents",
         AgentKind::gemini,
         {row(0, "> TYPE YOUR M\u00C9SSAGE")},
         0,
         2,
         ContentState::empty,
         {}},
        {"gemini typed", AgentKind::gemini, {row(0, "> fix it")}, 0, 8, ContentState::nonEmpty, {span(0, 0, 8)}},
        {"cursor follow-up", AgentKind::cursor, {row(0, "\u2192 Add A Follow-Up")}, 0, 2, ContentState::empty, {}},
        {"cursor typed", AgentKind::cursor, {row(0, "\u2192 fix it")}, 0, 8, ContentState::nonEmpty, {span(0, 0, 8)}},
        {"cursor blank", AgentKind::cursor, {row(0, "")}, 0, 2, ContentState::unavailable, {}},
    });
}

}  // namespace
}  // namespace qm::terminaleditorstylepolicytests
