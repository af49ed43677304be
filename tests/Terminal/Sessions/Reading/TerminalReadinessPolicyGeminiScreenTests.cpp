// The readiness and composer readings on screens Gemini CLI 0.72 drew on a real terminal,
// replayed byte for byte into the emulator a session uses.
#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/RecordedAgentScreen.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicyTestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtEmulator.h"

namespace qm::terminalreadinesspolicygeminiscreentests {
namespace {

using Signal = TerminalActivitySignal;

// A screen Gemini CLI drew, from the recordings of its own.
struct RecordedScreen : test::RecordedAgentScreen {
    RecordedScreen(const char* name, int columns, int rows)
        : RecordedAgentScreen(AgentKind::gemini, "Gemini", name, columns, rows) {}
};

// After a turn the banner has scrolled away and the title names no program: the ready
// composer alone shows it is Gemini's, on a card that never saw it ready before.
TEST(TerminalReadinessPolicyGeminiScreen, TheReadyComposerReadsAsTheIdlePromptWithoutTheBanner) {
    const RecordedScreen ready("ready-after-turn-80x14.vt", 80, 14);
    ASSERT_FALSE(ready.emulator.screen().visibleText().contains("Gemini CLI"));
    ASSERT_FALSE(ready.emulator.title().contains("Gemini", Qt::CaseInsensitive));
    EXPECT_EQ(ready.activity(false), Signal::idlePrompt());
    EXPECT_EQ(ready.activity(true), Signal::idlePrompt());
    // The same composer under another agent's name is not that agent's prompt.
    const auto snapshot = TerminalSession::readInteractionSnapshot(ready.emulator.screen(), AgentKind::cursor);
    EXPECT_NE(TerminalReadinessPolicy::activity({.agent = AgentKind::cursor,
                                                 .visibleText = snapshot.visibleText,
                                                 .reportedTitle = ready.emulator.title(),
                                                 .acceptsBracketedPaste = true}),
              Signal::idlePrompt());
}

// A Return taken as a new line leaves the prompt standing in the composer and the agent
// idle: no sign that it took the prompt. A submitted one shows the agent working.
TEST(TerminalReadinessPolicyGeminiScreen, OnlyASubmittedPromptShowsTheAgentWorking) {
    const RecordedScreen held("return-as-new-line-100x30.vt", 100, 30);
    ASSERT_TRUE(held.emulator.screen().visibleText().contains("> first words"));
    EXPECT_NE(held.activity(true), Signal::busy());
    EXPECT_NE(held.composer(true), TerminalComposerState::empty);

    const RecordedScreen working("working-100x30.vt", 100, 30);
    EXPECT_EQ(working.activity(true), Signal::busy());
    EXPECT_EQ(working.activity(false), Signal::busy());
}

}  // namespace
}  // namespace qm::terminalreadinesspolicygeminiscreentests
