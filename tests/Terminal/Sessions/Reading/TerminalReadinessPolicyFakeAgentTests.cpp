// The activity policy reading real screens: a fake agent program drawn on a real
// pseudo-terminal and emulator, as a session would see it.
#include <optional>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Support/TestSupport.h"
#include "Terminal/Pty/PseudoTerminal.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicyTestSupport.h"
#include "Terminal/Sessions/Reading/TerminalScreenReading.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtEmulator.h"
#include "Vt/VtTestHelpers.h"

namespace qm::terminalreadinesspolicyfakeagenttests {
namespace {

using Signal = TerminalActivitySignal;

const QString kFakeAgent = QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent");

class FakeAgentRun {
public:
    explicit FakeAgentRun(AgentKind agent) : m_agent(agent) {
        m_terminal.setOutputHandler([this](QByteArrayView bytes) { m_emulator.feed(bytes); });
    }
    ~FakeAgentRun() { m_terminal.kill(); }

    bool start(const QStringList& options) {
        const QStringList arguments = QStringList{"--style", rawValue(m_agent), "--record", recordPath()} + options;
        const QStringList environment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "QM_FAKE_MARK=seen"};
        return m_terminal.start({kFakeAgent, arguments, environment, {}, 100, 30}).has_value();
    }

    void write(QByteArrayView bytes) { ASSERT_TRUE(m_terminal.write(bytes)); }

    // The screen as a session reads it: status rows without the composer's
    // cells, and the composer verified empty only by its styled cells.
    Signal activity(bool verified = false) const {
        const auto snapshot = snapshotNow();
        return TerminalReadinessPolicy::activity({
            .agent = m_agent,
            .visibleText = snapshot.visibleText,
            .statusEvidenceRows = snapshot.statusEvidenceRows,
            .reportedTitle = m_emulator.title(),
            .usesAlternateBuffer = snapshot.usesAlternateBuffer,
            .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
            .identityPreviouslyVerified = verified,
            .emptyEditorIsStyleVerified = snapshot.editorEvidence.contentState == TerminalEditorContentState::empty,
        });
    }

    TerminalSession::InteractionSnapshot snapshotNow() const {
        return TerminalSession::readInteractionSnapshot(m_emulator.screen(), m_agent);
    }

    // Waits for the screen to read as `expected`; the last reading on failure.
    ::testing::AssertionResult waitFor(const Signal& expected) const {
        if (test::waitUntil([&] { return activity() == expected; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "still " << debugDescription(activity()).toStdString() << " on screen:\n"
               << m_emulator.screen().visibleText().toStdString();
    }

    const VtEmulator& emulator() const { return m_emulator; }
    QString recordPath() const { return m_directory.filePath("record.txt"); }
    QStringList recordLines() const {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    AgentKind m_agent;
    QTemporaryDir m_directory;
    PseudoTerminal m_terminal;
    VtEmulator m_emulator{100, 30};
};

TEST(TerminalReadinessPolicyFakeAgent, EveryAgentsIdleScreenReadsAsItsPrompt) {
    const struct {
        AgentKind agent;
        bool alternate;
    } cases[] = {
        {AgentKind::claude, false},  {AgentKind::codex, false},  {AgentKind::gemini, false},
        {AgentKind::opencode, true}, {AgentKind::cursor, false}, {AgentKind::grok, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.agent).toStdString());
        FakeAgentRun run(c.agent);
        ASSERT_TRUE(run.start({}));
        EXPECT_TRUE(run.waitFor(Signal::idlePrompt()));
        const TerminalScreenReading reading = TerminalScreenReading::of(run.emulator());
        EXPECT_TRUE(reading.acceptsBracketedPaste);
        EXPECT_EQ(reading.usesAlternateBuffer, c.alternate);
        EXPECT_FALSE(reading.reportedTitle.isEmpty());
    }
}

TEST(TerminalReadinessPolicyFakeAgent, PlaceholderIsDimAndTypedTextIsNot) {
    FakeAgentRun run(AgentKind::claude);
    ASSERT_TRUE(run.start({}));
    ASSERT_TRUE(run.waitFor(Signal::idlePrompt()));
    const VtScreen& screen = run.emulator().screen();
    const auto composerRow = [&screen] {
        for (int row = 0; row < screen.rows(); ++row) {
            if (screen.rowText(row).startsWith(QChar(0x276F))) return row;
        }
        return -1;
    };
    const int row = composerRow();
    ASSERT_GE(row, 0);
    EXPECT_TRUE(screen.cell(row, 2).isDim()) << screen.rowText(row).toStdString();

    run.write("fix it");
    ASSERT_TRUE(test::waitUntil([&] { return screen.rowText(row) == QString::fromUtf8("\u276F fix it"); }));
    EXPECT_FALSE(screen.cell(row, 2).isDim());
    // A composer holding text is no proven prompt.
    EXPECT_EQ(run.activity(), Signal::indeterminate());
}

TEST(TerminalReadinessPolicyFakeAgent, SubmittedPromptShowsBusyThenIdleAgain) {
    const struct {
        AgentKind agent;
        QStringList options;
    } cases[] = {
        {AgentKind::claude, {"--placeholder", "off"}},
        {AgentKind::codex, {"--placeholder", "off"}},
        {AgentKind::gemini, {}},
        {AgentKind::cursor, {}},
        {AgentKind::grok, {}},
        {AgentKind::opencode, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.agent).toStdString());
        FakeAgentRun run(c.agent);
        ASSERT_TRUE(run.start(c.options + QStringList{"--busy-ms", "1000"}));
        ASSERT_TRUE(run.waitFor(Signal::idlePrompt()));
        run.write("hello\r");
        EXPECT_TRUE(run.waitFor(Signal::busy()));
        EXPECT_TRUE(run.waitFor(Signal::idlePrompt()));
        EXPECT_TRUE(run.recordLines().contains("submit hello"));
    }
}

TEST(TerminalReadinessPolicyFakeAgent, BlockingQuestionReadsAsBlockedUntilAnswered) {
    const struct {
        AgentKind agent;
        const char* question;
        const char* reason;
    } cases[] = {
        {AgentKind::claude, "Do you trust the files in this folder?",
         "Resolve the agent's workspace-trust prompt first."},
        {AgentKind::codex, "Sign in with ChatGPT to use Codex",
         "Finish signing in before Quillmere sends the queued prompt."},
        {AgentKind::cursor, "Run this command? (y/n)", "Resolve the agent's confirmation prompt first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.agent).toStdString());
        FakeAgentRun run(c.agent);
        ASSERT_TRUE(run.start({"--blocked", c.question}));
        EXPECT_TRUE(run.waitFor(Signal::blocked(QString::fromUtf8(c.reason))));
        run.write("\r");
        EXPECT_TRUE(run.waitFor(Signal::idlePrompt()));
    }
}

TEST(TerminalReadinessPolicyFakeAgent, CodexWithoutBracketedPasteIsNeverIdle) {
    FakeAgentRun run(AgentKind::codex);
    ASSERT_TRUE(run.start({"--paste", "off", "--alternate", "on"}));
    ASSERT_TRUE(test::waitUntil([&] { return run.emulator().screen().visibleText().contains("OpenAI Codex"); }));
    EXPECT_FALSE(TerminalScreenReading::of(run.emulator()).acceptsBracketedPaste);
    EXPECT_EQ(run.snapshotNow().editorEvidence.contentState, TerminalEditorContentState::empty);
    EXPECT_EQ(run.activity(), Signal::indeterminate());
    EXPECT_EQ(run.activity(true), Signal::indeterminate());
}

TEST(TerminalReadinessPolicyFakeAgent, RecordsArgumentsEnvironmentAndEveryByte) {
    FakeAgentRun run(AgentKind::gemini);
    ASSERT_TRUE(run.start({"--title", "Gemini - work"}));
    ASSERT_TRUE(run.waitFor(Signal::idlePrompt()));
    EXPECT_EQ(TerminalScreenReading::of(run.emulator()).reportedTitle, QStringLiteral("Gemini - work"));

    run.write("\x1b[200~two\nlines\\\x1b[201~");
    run.write("\r");
    ASSERT_TRUE(test::waitUntil([&] { return run.recordLines().contains("submit two\\x0Alines\\x5C"); }));
    const QStringList lines = run.recordLines();
    EXPECT_TRUE(lines.contains("arg 1 --style"));
    EXPECT_TRUE(lines.contains("arg 2 gemini"));
    EXPECT_TRUE(lines.contains("env QM_FAKE_MARK=seen"));
    QString received;
    for (const QString& line : lines) {
        if (line.startsWith("read ")) received += line.mid(5);
    }
    EXPECT_EQ(received, QStringLiteral("\\x1B[200~two\\x0Alines\\x5C\\x1B[201~\\x0D"));
}

// The session's reading of the same screens: the dim placeholder is told from
// typed text, and the typed text stays out of the status rows.
TEST(TerminalSessionComposerReading, PlaceholderReadsEmptyAndTypedTextReadsAsDraft) {
    const struct {
        AgentKind agent;
        TerminalEditorContentState typed;
    } cases[] = {
        {AgentKind::claude, TerminalEditorContentState::nonEmpty},
        {AgentKind::codex, TerminalEditorContentState::nonEmpty},
        // In a closed frame the row's last visible cell is the frame, right of
        // the cursor: the text cannot be proven typed.
        {AgentKind::gemini, TerminalEditorContentState::unavailable},
        {AgentKind::opencode, TerminalEditorContentState::nonEmpty},
        {AgentKind::cursor, TerminalEditorContentState::unavailable},
        {AgentKind::grok, TerminalEditorContentState::nonEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.agent).toStdString());
        FakeAgentRun run(c.agent);
        ASSERT_TRUE(run.start({}));
        const auto state = [&run] { return run.snapshotNow().editorEvidence.contentState; };
        ASSERT_TRUE(test::waitUntil([&] { return state() == TerminalEditorContentState::empty; }))
            << run.emulator().screen().visibleText().toStdString();

        run.write("fix it");
        ASSERT_TRUE(test::waitUntil([&] { return run.snapshotNow().visibleText.contains("fix it"); }));
        ASSERT_TRUE(test::waitUntil([&] { return state() == c.typed; }))
            << run.emulator().screen().visibleText().toStdString();
        const TerminalSession::InteractionSnapshot snapshot = run.snapshotNow();
        const TerminalComposerState composerState = TerminalReadinessPolicy::composerState({
            .agent = c.agent,
            .visibleText = snapshot.visibleText,
            .statusEvidenceRows = snapshot.statusEvidenceRows,
            .reportedTitle = run.emulator().title(),
            .usesAlternateBuffer = snapshot.usesAlternateBuffer,
            .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
            .editorContentState = snapshot.editorEvidence.contentState,
            .processIsRunning = true,
        });
        if (c.typed != TerminalEditorContentState::nonEmpty) {
            EXPECT_EQ(composerState, TerminalComposerState::busyOrUnverified);
            continue;
        }
        EXPECT_EQ(composerState, TerminalComposerState::draft);
        QString composer;
        for (const TerminalComposerCellSpan& span : snapshot.composerSpans) {
            for (int column = span.columns.lower; column < span.columns.upper; ++column)
                composer += snapshot.styledRows[span.row].cells[column].character;
        }
        EXPECT_TRUE(composer.contains("fix it")) << composer.toStdString();
        EXPECT_FALSE(snapshot.statusEvidenceRows.join('\n').contains("fix it"));
    }
}

TEST(TerminalSessionComposerReading, ClaudeAndCodexWithoutPlaceholderReadEmptyByTheCursor) {
    for (const AgentKind agent : {AgentKind::claude, AgentKind::codex}) {
        SCOPED_TRACE(rawValue(agent).toStdString());
        FakeAgentRun run(agent);
        ASSERT_TRUE(run.start({"--placeholder", "off"}));
        ASSERT_TRUE(run.waitFor(Signal::idlePrompt()));
        EXPECT_EQ(run.snapshotNow().editorEvidence.contentState, TerminalEditorContentState::empty);
        EXPECT_TRUE(run.snapshotNow().composerSpans.isEmpty());
    }
}

}  // namespace
}  // namespace qm::terminalreadinesspolicyfakeagenttests
