// Time to classify one 200x50 screen as a terminal session does after output:
// read the screen (styled rows, editor style evidence, status rows), then the
// activity signal, its readiness decision and the composer state. A shell card
// reads the prompt state its hooks write into the title instead.
#include <array>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QByteArrayView>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/ShellReadinessMarkerPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtEmulator.h"

namespace {

// The token a shell card's startup wrapper names in its title markers.
const QString kShellToken = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

using namespace qm;

constexpr int columns = 200;
constexpr int rows = 50;

const std::string dim = "\x1b[2m";
const std::string bold = "\x1b[1m";
const std::string plain = "\x1b[0m";

std::string repeated(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// Rows drawn top to bottom on a cleared screen, then the cursor placed (0-based).
std::string drawScreen(const std::string& title, const std::vector<std::string>& lines, int cursorRow, int cursorColumn,
                       bool bracketedPaste) {
    std::string out = "\x1b]0;" + title + "\x07";
    if (bracketedPaste) out += "\x1b[?2004h";
    out += "\x1b[H\x1b[2J";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += lines[i] + plain;
    }
    out += "\x1b[" + std::to_string(cursorRow + 1) + ";" + std::to_string(cursorColumn + 1) + "H";
    return out;
}

// Tool calls, diffs and prose as an agent's transcript shows them.
std::vector<std::string> transcript(int count, const std::string& bullet) {
    const std::vector<std::string> samples = {
        bullet + " Read(src/Terminal/VtScreen.cpp)",
        "  \xe2\x8e\xbf  Read 812 lines (ctrl+r to expand)",
        bullet + " Update(src/Terminal/VtScreen.cpp)",
        "  \xe2\x8e\xbf  Updated src/Terminal/VtScreen.cpp with 3 additions and 1 removal",
        "      412 -    if (column >= m_columns) return;",
        "\x1b[32m      412 +    if (column >= m_columns) {\x1b[0m",
        "\x1b[32m      413 +        m_pendingWrap = true;\x1b[0m",
        "\x1b[32m      414 +        return;\x1b[0m",
        bullet + " Bash(ctest -R VtScreen --output-on-failure)",
        "  \xe2\x8e\xbf  100% tests passed, 0 tests failed out of 37",
        bullet +
            " The wrap flag is now set when a character lands in the last column, so the next printable "
            "character starts a new line the way xterm does; the reference comparison against libvterm passes.",
        "",
    };
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(samples[std::size_t(i) % samples.size()]);
    return lines;
}

struct Screen {
    AgentKind agent;
    std::string bytes;
    TerminalActivitySignal::Kind expectedActivity;
    TerminalComposerState expectedComposer;
};

// Claude Code working: spinner line above its framed composer, dim placeholder inside.
Screen claudeBusy() {
    const std::string rule = dim + repeated("\xe2\x94\x80", columns);
    std::vector<std::string> lines = {" \xe2\x9c\xbb Welcome to " + bold + "Claude Code" + plain + "!",
                                      dim + "   /help for help, /status for your current setup", ""};
    const auto body = transcript(rows - 9, "\xe2\x97\x8f");
    lines.insert(lines.end(), body.begin(), body.end());
    lines.push_back(
        "\xe2\x9c\xbb Percolating\xe2\x80\xa6 (12s \xc2\xb7 \xe2\x86\x91 1.2k tokens \xc2\xb7 esc to interrupt)");
    lines.push_back(rule);
    lines.push_back("\xe2\x9d\xaf " + dim + "Try \"refactor the parser\"");
    const int cursorRow = int(lines.size()) - 1;
    lines.push_back(rule);
    lines.push_back(dim + "  ? for shortcuts");
    return {AgentKind::claude, drawScreen("\xe2\x9c\xb3 Claude Code", lines, cursorRow, 2, true),
            TerminalActivitySignal::Kind::busy, TerminalComposerState::busyOrUnverified};
}

// Codex at rest with a typed draft in its composer.
Screen codexIdleDraft() {
    const int box = 60;
    auto boxed = [](const std::string& text, int visibleWidth) {
        return "\xe2\x94\x82 " + text + std::string(std::size_t(box - 3 - visibleWidth), ' ') + "\xe2\x94\x82";
    };
    std::vector<std::string> lines = {
        "\xe2\x95\xad" + repeated("\xe2\x94\x80", box - 2) + "\xe2\x95\xae",
        boxed(bold + ">_ OpenAI Codex" + plain + " (v0.42.0)", 24),
        boxed("model:     gpt-5-codex high", 27),
        boxed("directory: ~/project", 20),
        "\xe2\x95\xb0" + repeated("\xe2\x94\x80", box - 2) + "\xe2\x95\xaf",
        "",
    };
    const auto body = transcript(rows - 10, "\xe2\x80\xa2");
    lines.insert(lines.end(), body.begin(), body.end());
    const std::string draft = "fix the flaky parser test and rerun the terminal suite";
    lines.push_back("\xe2\x80\xba " + draft);
    const int cursorRow = int(lines.size()) - 1;
    lines.push_back("");
    lines.push_back(dim + "  gpt-5-codex high \xc2\xb7 ~/project \xc2\xb7 82% context left");
    return {AgentKind::codex, drawScreen("codex", lines, cursorRow, 2 + int(draft.size()), true),
            // An idle prompt means an empty one: with a draft the screen is no verdict.
            TerminalActivitySignal::Kind::indeterminate, TerminalComposerState::draft};
}

// A plain zsh card after a few commands.
Screen shellPrompt() {
    std::vector<std::string> lines;
    const std::vector<std::string> listing = {
        "drwxr-xr-x  12 dev dev  4096 Mar  3 10:12 \x1b[34msrc\x1b[0m",
        "-rw-r--r--   1 dev dev  2311 Mar  3 10:12 CMakeLists.txt",
        "-rwxr-xr-x   1 dev dev   918 Mar  3 10:12 \x1b[32mscripts/bootstrap\x1b[0m",
        "a1b2c3d Terminal sessions with the zsh prompt guard",
        "M  src/Terminal/VtScreen.cpp",
    };
    while (int(lines.size()) < rows - 2) {
        lines.push_back("\x1b[1;32mdev@host\x1b[0m:\x1b[1;34m~/project\x1b[0m% ls -la && git log --oneline -1");
        for (const auto& line : listing) lines.push_back(line);
    }
    lines.resize(rows - 1);
    lines.push_back("\x1b[1;32mdev@host\x1b[0m:\x1b[1;34m~/project\x1b[0m% ");
    // The startup wrapper's hooks report the prompt in the title.
    const std::string title = ShellReadinessMarkerPolicy::marker(kShellToken, ShellPromptSignal::ready).toStdString();
    return {AgentKind::shell, drawScreen(title, lines, rows - 1, 19, true), TerminalActivitySignal::Kind::idlePrompt,
            TerminalComposerState::empty};
}

struct Classification {
    TerminalActivitySignal activity = TerminalActivitySignal::indeterminate();
    TerminalReadinessDecision decision = TerminalReadinessDecision::waiting();
    TerminalComposerState composer = TerminalComposerState::busyOrUnverified;
};

// The policies over one reading of the screen.
Classification classifySnapshot(const TerminalSession::InteractionSnapshot& snapshot, AgentKind agent,
                                const QString& title) {
    Classification result;
    if (agent == AgentKind::shell) {
        // A shell card reads its prompt state from the title its hooks set, not its
        // screen; its composer is empty exactly when that reading is ready.
        const auto signal = ShellReadinessMarkerPolicy::signal(title, kShellToken);
        if (!signal) return result;
        const auto readiness = ShellReadinessMarkerPolicy::readiness(*signal);
        result.activity = readiness.activity;
        result.decision = readiness.decision;
        result.composer =
            readiness.decision.isReady() ? TerminalComposerState::empty : TerminalComposerState::busyOrUnverified;
        return result;
    }
    result.activity = TerminalReadinessPolicy::activity({
        .agent = agent,
        .visibleText = snapshot.visibleText,
        .statusEvidenceRows = snapshot.statusEvidenceRows,
        .reportedTitle = title,
        .usesAlternateBuffer = snapshot.usesAlternateBuffer,
        .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
        .identityPreviouslyVerified = true,
        .emptyEditorIsStyleVerified = snapshot.editorEvidence.contentState == TerminalEditorContentState::empty,
    });
    result.decision = TerminalReadinessPolicy::decision(result.activity);
    result.composer = TerminalReadinessPolicy::composerState({
        .agent = agent,
        .visibleText = snapshot.visibleText,
        .statusEvidenceRows = snapshot.statusEvidenceRows,
        .reportedTitle = title,
        .usesAlternateBuffer = snapshot.usesAlternateBuffer,
        .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
        .identityPreviouslyVerified = true,
        .editorContentState = snapshot.editorEvidence.contentState,
        .promptCycleAwaitingFreshPrompt = false,
        .hasBoundAuthoredDraftCapability = false,
        .processIsRunning = true,
    });
    return result;
}

// One reading of the screen feeding both questions, as a poll tick and the
// composer check that follows it see the same screen.
Classification classify(const VtScreen& screen, AgentKind agent, const QString& title) {
    // A shell card never reads its screen to classify it.
    if (agent == AgentKind::shell) return classifySnapshot({}, agent, title);
    return classifySnapshot(TerminalSession::readInteractionSnapshot(screen, agent), agent, title);
}

// Readings of one screen may share derived text; alternating two titles that
// read the same keeps one iteration from reusing the last one's. A shell's title
// is its marker, which must stay exact.
std::array<QString, 2> alternatingTitles(const QString& title, AgentKind agent) {
    if (agent == AgentKind::shell) return {title, title};
    return {title, title + QLatin1Char(' ')};
}

void classification(benchmark::State& state, Screen (*make)()) {
    const Screen screen = make();
    VtEmulator emulator(columns, rows);
    emulator.feed(QByteArrayView(screen.bytes.data(), qsizetype(screen.bytes.size())));
    const QString title = emulator.title();

    // A screen that does not classify as intended would time the wrong path.
    const Classification check = classify(emulator.screen(), screen.agent, title);
    if (check.activity.kind() != screen.expectedActivity || check.composer != screen.expectedComposer) {
        state.SkipWithError(("unexpected classification: " + debugDescription(check.activity).toStdString() + " / " +
                             rawValue(check.composer).toStdString())
                                .c_str());
        return;
    }
    const auto titles = alternatingTitles(title, screen.agent);
    std::size_t iteration = 0;
    for (auto _ : state) benchmark::DoNotOptimize(classify(emulator.screen(), screen.agent, titles[iteration++ % 2]));
}

// The screen reading alone, the shared first step.
void snapshotOnly(benchmark::State& state, Screen (*make)()) {
    const Screen screen = make();
    VtEmulator emulator(columns, rows);
    emulator.feed(QByteArrayView(screen.bytes.data(), qsizetype(screen.bytes.size())));
    for (auto _ : state)
        benchmark::DoNotOptimize(TerminalSession::readInteractionSnapshot(emulator.screen(), screen.agent));
}

// The policies alone, over a reading taken once.
void policiesOnly(benchmark::State& state, Screen (*make)()) {
    const Screen screen = make();
    VtEmulator emulator(columns, rows);
    emulator.feed(QByteArrayView(screen.bytes.data(), qsizetype(screen.bytes.size())));
    const auto snapshot = TerminalSession::readInteractionSnapshot(emulator.screen(), screen.agent);
    const QString title = emulator.title();
    const auto titles = alternatingTitles(title, screen.agent);
    std::size_t iteration = 0;
    for (auto _ : state) benchmark::DoNotOptimize(classifySnapshot(snapshot, screen.agent, titles[iteration++ % 2]));
}

BENCHMARK_CAPTURE(classification, claude_busy, claudeBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(classification, codex_idle_draft, codexIdleDraft)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(classification, shell_prompt, shellPrompt)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(snapshotOnly, claude_busy, claudeBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(snapshotOnly, codex_idle_draft, codexIdleDraft)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(snapshotOnly, shell_prompt, shellPrompt)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(policiesOnly, claude_busy, claudeBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(policiesOnly, codex_idle_draft, codexIdleDraft)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
