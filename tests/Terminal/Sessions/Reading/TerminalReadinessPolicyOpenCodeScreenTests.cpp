// The readiness and composer readings on screens OpenCode 1.19 drew on a real terminal,
// replayed byte for byte into the emulator a session uses.
#include <gtest/gtest.h>

#include <QFile>

#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicyTestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtEmulator.h"

namespace qm::terminalreadinesspolicyopencodescreentests {
namespace {

using Signal = TerminalActivitySignal;

// A recorded screen: the program's output from its start, fed to an emulator of the size it ran at.
struct RecordedScreen {
    RecordedScreen(const char* name, int columns, int rows) : emulator(columns, rows) {
        QFile file(QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/OpenCode/") + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        emulator.feed(file.readAll());
    }

    Signal activity(AgentKind agent, bool identityVerified) const {
        const auto snapshot = TerminalSession::readInteractionSnapshot(emulator.screen(), agent);
        return TerminalReadinessPolicy::activity({
            .agent = agent,
            .visibleText = snapshot.visibleText,
            .statusEvidenceRows = snapshot.statusEvidenceRows,
            .reportedTitle = emulator.title(),
            .usesAlternateBuffer = snapshot.usesAlternateBuffer,
            .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
            .identityPreviouslyVerified = identityVerified,
            .emptyEditorIsStyleVerified = snapshot.editorEvidence.contentState == TerminalEditorContentState::empty,
        });
    }

    TerminalComposerState composer(bool identityVerified) const {
        const auto snapshot = TerminalSession::readInteractionSnapshot(emulator.screen(), AgentKind::opencode);
        return TerminalReadinessPolicy::composerState({
            .agent = AgentKind::opencode,
            .visibleText = snapshot.visibleText,
            .statusEvidenceRows = snapshot.statusEvidenceRows,
            .reportedTitle = emulator.title(),
            .usesAlternateBuffer = snapshot.usesAlternateBuffer,
            .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
            .identityPreviouslyVerified = identityVerified,
            .editorContentState = snapshot.editorEvidence.contentState,
            .processIsRunning = true,
        });
    }

    VtEmulator emulator;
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
        EXPECT_EQ(recorded.activity(AgentKind::opencode, false), Signal::idlePrompt());
        EXPECT_EQ(recorded.activity(AgentKind::opencode, true), Signal::idlePrompt());
        EXPECT_EQ(recorded.composer(false), TerminalComposerState::empty);
        EXPECT_EQ(recorded.composer(true), TerminalComposerState::empty);
        // The same screen read for another agent is not that agent's prompt.
        EXPECT_NE(recorded.activity(AgentKind::cursor, false), Signal::idlePrompt());
        EXPECT_NE(recorded.activity(AgentKind::claude, false), Signal::idlePrompt());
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
    EXPECT_NE(typed.activity(AgentKind::opencode, true), Signal::idlePrompt());
}

// While OpenCode answers, its composer is empty as at its prompt, and its footer offers to
// interrupt: it is busy, and takes no prompt.
TEST(TerminalReadinessPolicyOpenCodeScreen, TheInterruptHintShowsItWorking) {
    const RecordedScreen working("resumed-session-working-100x30.vt", 100, 30);
    ASSERT_TRUE(working.emulator.screen().visibleText().contains("esc interrupt"));
    EXPECT_EQ(working.activity(AgentKind::opencode, false), Signal::busy());
    EXPECT_EQ(working.activity(AgentKind::opencode, true), Signal::busy());
    EXPECT_EQ(working.composer(true), TerminalComposerState::busyOrUnverified);
}

}  // namespace
}  // namespace qm::terminalreadinesspolicyopencodescreentests
