// The readiness reading on screens Codex 0.177 drew on a real terminal, replayed byte for
// byte into the emulator a session uses, and the choice reading on drawn rows.
#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/RecordedAgentScreen.h"
#include "Terminal/Sessions/Reading/TerminalModalChoicePolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalSubmissionEvidence.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::terminalreadinesspolicycodexscreentests {
namespace {

using Signal = TerminalActivitySignal;

struct RecordedScreen : test::RecordedAgentScreen {
    RecordedScreen(const char* name, int columns, int rows)
        : RecordedAgentScreen(AgentKind::codex, "Codex", name, columns, rows) {}

    TerminalReadinessPolicy::ActivityInput input(bool identityVerified) const {
        return TerminalSession::readInteractionSnapshot(emulator.screen(), agent)
            .activityInput(agent, emulator.title(), identityVerified);
    }
};

// Codex offers a newer model when it resumes on an older one: a numbered choice under its
// cursor, which the next Return answers. The card reads it as blocked on what Codex asks.
TEST(TerminalReadinessPolicyCodexScreen, TheModelMigrationChoiceIsABlockingQuestion) {
    const RecordedScreen offered("model-migration-100x30.vt", 100, 30);
    for (const bool verified : {false, true}) {
        SCOPED_TRACE(verified);
        const std::optional<TerminalModalChoice> choice = TerminalReadinessPolicy::modalChoice(offered.input(verified));
        ASSERT_TRUE(choice) << offered.emulator.screen().visibleText().toStdString();
        EXPECT_EQ(choice->options, QStringList({"Try new model", "Use existing model"}));
        EXPECT_EQ(choice->selected, 0);
        EXPECT_TRUE(choice->question.startsWith("Meet GPT-6 Sol")) << choice->question.toStdString();
        const Signal signal = offered.activity(verified);
        EXPECT_EQ(signal.kind(), Signal::Kind::blocked);
        EXPECT_EQ(signal.reason(), TerminalModalChoicePolicy::reason(AgentKind::codex, *choice));
        EXPECT_NE(offered.composer(verified), TerminalComposerState::empty);
    }

    // The Return a prompt carried picked "Try new model": Codex is back at an empty prompt,
    // with no choice left and no trace of the prompt it never took.
    const RecordedScreen answered("model-migration-answered-100x30.vt", 100, 30);
    const QString screen = answered.emulator.screen().visibleText();
    ASSERT_TRUE(screen.contains("Model changed to gpt-6-sol")) << screen.toStdString();
    EXPECT_FALSE(screen.contains("run the tests"));
    EXPECT_FALSE(TerminalReadinessPolicy::modalChoice(answered.input(true)));
    EXPECT_EQ(answered.activity(true), Signal::idlePrompt());

    // A numbered prompt once sent stands in Codex's history under its own glyph: with Codex
    // at its prompt it is no choice.
    TerminalReadinessPolicy::ActivityInput history = answered.input(true);
    ASSERT_TRUE(history.statusEvidenceRows);
    history.statusEvidenceRows = QStringList{"› 1. fix the parser", "  2. run the tests"} + *history.statusEvidenceRows;
    ASSERT_TRUE(TerminalModalChoicePolicy::read(*history.statusEvidenceRows));
    EXPECT_FALSE(TerminalReadinessPolicy::modalChoice(history));
    EXPECT_EQ(TerminalReadinessPolicy::activity(history), Signal::idlePrompt());
}

// Codex draws its header and composer while it sets up, at every start, before it names its
// model and before a choice of its own comes up over them: a prompt typed then would be the
// choice's answer. Set up, it reads at its prompt whatever its status line holds, at any width.
TEST(TerminalReadinessPolicyCodexScreen, CodexIsAtItsPromptOnlyOnceSetUp) {
    const struct {
        const char* name;
        int columns;
        int rows;
        bool atPrompt;
    } cases[] = {
        {"fresh-start-splash-100x30.vt", 100, 30, false},
        {"model-migration-loading-100x30.vt", 100, 30, false},
        {"fresh-start-100x30.vt", 100, 30, true},
        {"fresh-start-40x20.vt", 40, 20, true},
        {"resume-100x30.vt", 100, 30, true},
        {"model-migration-kept-100x30.vt", 100, 30, true},
        {"model-migration-answered-100x30.vt", 100, 30, true},
        // The user's own status line: no model, or nothing at all.
        {"status-line-custom-100x30.vt", 100, 30, true},
        {"status-line-off-100x30.vt", 100, 30, true},
        {"status-line-off-80x24.vt", 80, 24, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordedScreen recorded(c.name, c.columns, c.rows);
        const QString screen = recorded.emulator.screen().visibleText();
        ASSERT_TRUE(screen.contains("Ask Codex to do anything")) << screen.toStdString();
        EXPECT_EQ(recorded.activity(false) == Signal::idlePrompt(), c.atPrompt) << screen.toStdString();
        if (!c.atPrompt) {
            EXPECT_NE(recorded.composer(false), TerminalComposerState::empty);
        }
    }
}

// What Codex showed after its choice took a prompt's Return is no sign the prompt was taken:
// a fresh prompt without the prompt's echo, and a question that stood before the submit.
// The agent's echo of the prompt, and a question it asks after it, are.
TEST(TerminalReadinessPolicyCodexScreen, OnlyTheAgentsOwnSignShowsAPromptTaken) {
    const RecordedScreen answered("model-migration-answered-100x30.vt", 100, 30);
    const QString screen = answered.emulator.screen().visibleText();
    using Kind = Signal::Kind;

    TerminalSubmissionEvidence intoTheChoice;
    intoTheChoice.submitted(QStringLiteral("run the tests"), Kind::blocked);
    intoTheChoice.observe(Kind::blocked);
    EXPECT_FALSE(intoTheChoice.seenWorking());
    EXPECT_FALSE(intoTheChoice.shownIn(screen));

    TerminalSubmissionEvidence taken;
    taken.submitted(QStringLiteral("Model changed to gpt-6-sol"), Kind::idlePrompt);
    EXPECT_TRUE(taken.shownIn(screen));
    EXPECT_FALSE(taken.seenWorking());
    taken.observe(Kind::blocked);
    EXPECT_TRUE(taken.seenWorking());
}

// Only one numbered run from 1 under one cursor is a choice, with the words above it as its
// question; a plain numbered list in the agent's output is none.
TEST(TerminalReadinessPolicyCodexScreen, OnlyANumberedRunUnderOneCursorIsAChoice) {
    const struct {
        const char* name;
        QStringList rows;
        std::optional<QStringList> options;
        int selected = 0;
        QString question;
    } cases[] = {
        {"Claude's permission frame",
         {"● Earlier output of the agent", "╭──────────────────────────────╮", "│ Edit main.cpp │",
          "│                              │", "│ Do you want to make this edit to main.cpp? │",
          "│ ❯ 1. Yes                     │", "│   2. Yes, and don't ask again │", "│   3. No                      │",
          "╰──────────────────────────────╯"},
         QStringList{"Yes", "Yes, and don't ask again", "No"},
         0,
         "Edit main.cpp Do you want to make this edit to main.cpp?"},
        {"cursor on the second option",
         {"Trust this folder?", "", "  1. Trust and continue", "› 2. Back"},
         QStringList{"Trust and continue", "Back"},
         1,
         "Trust this folder?"},
        {"a wrapped option",
         {"Pick one", "› 1. A long option that", "     wraps onto a second row", "  2. Short"},
         QStringList{"A long option that", "Short"},
         0,
         "Pick one"},
        {"a plain numbered list", {"Steps:", "1. Build", "2. Test"}, std::nullopt},
        {"one option only", {"› 1. Continue"}, std::nullopt},
        {"two cursors", {"› 1. A", "› 2. B"}, std::nullopt},
        {"a run not from one", {"› 2. A", "  3. B"}, std::nullopt},
        {"a gap in the run", {"› 1. A", "  3. B"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TerminalModalChoice> choice = TerminalModalChoicePolicy::read(c.rows);
        ASSERT_EQ(choice.has_value(), c.options.has_value());
        if (!choice) continue;
        EXPECT_EQ(choice->options, *c.options);
        EXPECT_EQ(choice->selected, c.selected);
        EXPECT_EQ(choice->question, c.question);
    }
}

}  // namespace
}  // namespace qm::terminalreadinesspolicycodexscreentests
