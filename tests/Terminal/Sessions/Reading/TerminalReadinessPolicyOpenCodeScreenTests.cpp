// The readiness and composer readings on screens OpenCode 1.19 drew on a real terminal,
// replayed byte for byte into the emulator a session uses.
#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/RecordedAgentScreen.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicyTestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtEmulator.h"

namespace qm::terminalreadinesspolicyopencodescreentests {
namespace {

using Signal = TerminalActivitySignal;

// A screen OpenCode drew, from the recordings of its own.
struct RecordedScreen : test::RecordedAgentScreen {
    RecordedScreen(const char* name, int columns, int rows)
        : RecordedAgentScreen(AgentKind::opencode, "OpenCode", name, columns, rows) {}
};

// A fresh OpenCode shows its home screen, titled "OpenCode"; one opened on a saved
// conversation (as a card leaving its chat, or restored with one, opens it) shows that
// conversation, titled "OC | " and the conversation's name, with no banner and no hint.
// Both are OpenCode idle at its empty prompt, on a session that never saw it ready.
TEST(TerminalReadinessPolicyOpenCodeScreen, TheHomeAndAResumedConversationReadAsTheIdlePrompt) {
    struct Case {
        const char* fixture;
        int columns;
        int rows;
        const char* title;
    };
    const char* resumedTitle = "OC | Fake reply 3: What is two plus two?";
    // At 160 columns OpenCode adds its sidebar beside the conversation.
    for (const Case& screen :
         {Case{"home-100x30.vt", 100, 30, "OpenCode"}, Case{"resumed-session-100x30.vt", 100, 30, resumedTitle},
          Case{"resumed-session-160x40.vt", 160, 40, resumedTitle}}) {
        SCOPED_TRACE(screen.fixture);
        const RecordedScreen recorded(screen.fixture, screen.columns, screen.rows);
        ASSERT_EQ(recorded.emulator.title(), QString::fromUtf8(screen.title));
        EXPECT_EQ(recorded.activity(false), Signal::idlePrompt());
        EXPECT_EQ(recorded.activity(true), Signal::idlePrompt());
        EXPECT_EQ(recorded.composer(false), TerminalComposerState::empty);
        EXPECT_EQ(recorded.composer(true), TerminalComposerState::empty);
        // The same screen read for another agent is not that agent's prompt.
        EXPECT_NE(recorded.activity(false, AgentKind::cursor), Signal::idlePrompt());
        EXPECT_NE(recorded.activity(false, AgentKind::claude), Signal::idlePrompt());
    }
}

// Words typed into that composer, after the bar that frames it, are a draft: OpenCode is
// at its prompt but its composer is not empty.
TEST(TerminalReadinessPolicyOpenCodeScreen, TextTypedAfterTheComposersBarIsADraft) {
    const RecordedScreen typed("resumed-session-draft-100x30.vt", 100, 30);
    ASSERT_TRUE(typed.emulator.screen().visibleText().contains(QString::fromUtf8("\u2503  fix the tests")));
    const auto snapshot = TerminalSession::readInteractionSnapshot(typed.emulator.screen(), AgentKind::opencode);
    EXPECT_EQ(snapshot.editorEvidence.contentState, TerminalEditorContentState::nonEmpty);
    EXPECT_EQ(typed.composer(false), TerminalComposerState::draft);
    EXPECT_NE(typed.activity(true), Signal::idlePrompt());
}

// While OpenCode answers, its composer is empty as at its prompt, and its footer offers to
// interrupt: it is busy, and takes no prompt.
TEST(TerminalReadinessPolicyOpenCodeScreen, TheInterruptHintShowsItWorking) {
    const RecordedScreen working("resumed-session-working-100x30.vt", 100, 30);
    ASSERT_TRUE(working.emulator.screen().visibleText().contains("esc interrupt"));
    EXPECT_EQ(working.activity(false), Signal::busy());
    EXPECT_EQ(working.activity(true), Signal::busy());
    EXPECT_EQ(working.composer(true), TerminalComposerState::busyOrUnverified);
}

}  // namespace
}  // namespace qm::terminalreadinesspolicyopencodescreentests
