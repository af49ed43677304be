#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

#include <sys/stat.h>

#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/Reading/TerminalStatusChipPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

namespace qm::terminalsessiontests {
namespace {

using namespace std::chrono_literals;
using Configuration = TerminalAgentLaunchConfiguration;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString threadID = QStringLiteral("0f8e6a52-3c1d-4b8e-9a7f-2d5c6b4e1a90");

// An agent program: records how it was started, shows a Gemini-like prompt
// with bracketed paste on, and answers lines typed to it.
const QByteArray fakeAgentScript = R"(#!/bin/sh
printf '%s\n' "$$ $*" >> "$(dirname "$0")/invocations"
[ "$1" = unarchive ] && exit 0
printf '\033[?2004h\033]0;Gemini CLI\007Type your message\r\n'
while IFS= read -r line; do
  case "$line" in
    block) printf 'Allow access to the folder? [y/n]\r\n' ;;
    alt) printf '\033[?1049hALTERNATE SCREEN\r\n' ;;
    fail) printf 'Error: no conversation found\r\n'; exit 1 ;;
    refuse*) set -- ${line#refuse }; cat "$1"; exit "$2" ;;
    exit*) exit "${line#exit }" ;;
  esac
done
)";

class TerminalSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(temporaryDirectory()));
        // A folder name with a quote in it, to see the command's quoting hold.
        ASSERT_TRUE(QDir().mkpath(agentFolder()));
        QFile script(agentPath());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(fakeAgentScript);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString temporaryDirectory() const { return home.filePath("tmp"); }
    QString agentFolder() const { return home.filePath("agent's bin"); }
    QString agentPath() const { return QDir(agentFolder()).filePath("agent"); }
    QStringList invocations() const {
        QFile file(QDir(agentFolder()).filePath("invocations"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    TerminalSession::Services services() {
        TerminalSession::Services s;
        s.clock = &clock;
        s.errors = &errors;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("HOME", home.path());
        s.environment = environment;
        s.homeDirectory = home.path();
        s.temporaryDirectory = temporaryDirectory();
        s.loginShell = {"/bin/zsh", LoginShellKind::zsh};
        // The fake agent resumes any conversation it is asked for: none is looked for on disk.
        s.conversations.wroteConversation = {};
        return s;
    }

    std::unique_ptr<TerminalSession> makeSession(AgentKind agent, Configuration configuration = {},
                                                 bool startsProcess = true,
                                                 std::optional<TerminalSession::Services> custom = std::nullopt) {
        const std::optional<QString> executable =
            agent == AgentKind::shell ? std::nullopt : std::optional<QString>(agentPath());
        return std::make_unique<TerminalSession>(QUuid::createUuid(), agent, executable, std::nullopt, std::nullopt,
                                                 configuration, startsProcess, custom.value_or(services()));
    }

    bool waitForOutput(const TerminalSession& session, const QString& text) {
        return test::waitUntil([&] { return session.transcript().text().contains(text); });
    }

    QTemporaryDir home;
    ManualClock clock;
    ErrorCenter errors{clock};
};

TEST(TerminalRuntimeState, RawValues) {
    const struct {
        TerminalRuntimeState state;
        const char* raw;
    } cases[] = {{TerminalRuntimeState::launching, "launching"},
                 {TerminalRuntimeState::waitingForPrompt, "waiting_for_prompt"},
                 {TerminalRuntimeState::needsAttention, "needs_attention"},
                 {TerminalRuntimeState::ready, "ready"},
                 {TerminalRuntimeState::exited, "exited"}};
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.state), c.raw);
        EXPECT_EQ(TerminalRuntimeStates::fromRawValue(c.raw), c.state);
    }
    EXPECT_EQ(TerminalRuntimeStates::fromRawValue("Ready"), std::nullopt);
    EXPECT_EQ(TerminalRuntimeStates::fromRawValue("waitingForPrompt"), std::nullopt);
}

TEST(TerminalSession, ChildEnvironmentDropsAgentSessionKeysAndSetsTerminalIdentity) {
    QProcessEnvironment application;
    for (const auto& [key, value] : {std::pair{"CLAUDECODE", "1"},
                                     {"CLAUDE_CODE_ENTRYPOINT", "cli"},
                                     {"CODEX_SANDBOX", "seatbelt"},
                                     {"CODEX_HOME", "/codex"},
                                     {"CLAUDE_CONFIG_DIR", "/claude"},
                                     {"LC_TERMINAL", "iTerm2"},
                                     {"AGENT_CLI_HIDE_HEADER", "true"},
                                     {"TERM", "dumb"},
                                     {"KEEP", "me"}}) {
        application.insert(key, value);
    }
    const QProcessEnvironment child = TerminalSession::childEnvironment(application);
    QStringList lines = child.toStringList();
    lines.sort();
    EXPECT_EQ(lines, QStringList({"AGENT_CLI_HIDE_HEADER=false", "CLAUDE_CONFIG_DIR=/claude", "CODEX_HOME=/codex",
                                  "COLORTERM=truecolor", "KEEP=me", "LC_TERMINAL=Quillmere", "TERM=xterm-256color"}));
}

TEST(TerminalSession, ProcessExitReason) {
    EXPECT_EQ(describe(TerminalDeliveryError::exitedWhileQueued(3)),
              "The terminal process exited (exit code 3) before the queued content reached a safe prompt.");
    EXPECT_EQ(describe(TerminalDeliveryError::exitedWhileQueued(std::nullopt)),
              "The terminal process exited before the queued content reached a safe prompt.");
}

TEST_F(TerminalSessionTest, ParkedSessionStartsNothingUntilRelaunched) {
    Configuration configuration;
    configuration.newSessionID = "11111111-2222-4333-8444-555555555555";
    const auto first = makeSession(AgentKind::gemini, configuration, false);
    const auto second = makeSession(AgentKind::shell, {}, false);
    EXPECT_EQ(second->createdSeq, first->createdSeq + 1);
    EXPECT_EQ(first->runtimeState(), TerminalRuntimeState::exited);
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(first->terminalView().processId(), 0);
    EXPECT_EQ(first->title(), "Gemini CLI");
    EXPECT_EQ(first->directory, home.path());
    EXPECT_EQ(first->conversationID(), configuration.newSessionID);
    EXPECT_EQ(first->shellReadinessToken.size(), 32);
    EXPECT_EQ(first->shellReadinessToken, first->shellReadinessToken.toUpper());

    // Neither stopping a stopped session nor relaunching a shell changes anything.
    first->terminate();
    first->suspendForChat();
    EXPECT_EQ(first->launchGeneration(), 0u);
    second->relaunch(configuration);
    EXPECT_EQ(second->launchGeneration(), 0u);
    EXPECT_EQ(second->runtimeState(), TerminalRuntimeState::exited);

    clock.advance(5s);
    EXPECT_EQ(first->runtimeState(), TerminalRuntimeState::exited);

    int relaunches = 0;
    QObject::connect(first.get(), &TerminalSession::relaunched, [&] { ++relaunches; });
    first->relaunch(Configuration{});
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(first->runtimeState(), TerminalRuntimeState::launching);
    EXPECT_TRUE(test::waitUntil([&] { return first->terminalView().processId() > 0; }));
    EXPECT_EQ(first->conversationID(), std::nullopt);
    first->terminate();
}

TEST_F(TerminalSessionTest, ShowsTitleDefaultsAndErrorsForLaunchesThatCannotStart) {
    Configuration fast;
    fast.fastMode = true;  // Gemini has no fast mode
    const auto refused = makeSession(AgentKind::gemini, fast);
    EXPECT_EQ(refused->runtimeState(), TerminalRuntimeState::exited);
    EXPECT_FALSE(refused->isRunning());
    EXPECT_EQ(refused->terminalView().processId(), 0);
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts().last().style, ToastStyle::error);
    EXPECT_EQ(errors.toasts().last().title, "Agent couldn't start with that configuration");
    EXPECT_FALSE(errors.toasts().last().message.isEmpty());

    const auto noExecutable = std::make_unique<TerminalSession>(
        QUuid::createUuid(), AgentKind::claude, std::nullopt, std::nullopt, "Mine", Configuration{}, true, services());
    EXPECT_EQ(noExecutable->runtimeState(), TerminalRuntimeState::exited);
    EXPECT_EQ(noExecutable->title(), "Mine");
    EXPECT_EQ(errors.toasts().size(), 1);

    auto broken = services();
    broken.temporaryDirectory = home.filePath("missing");
    const auto shell = makeSession(AgentKind::shell, {}, true, broken);
    EXPECT_EQ(shell->runtimeState(), TerminalRuntimeState::exited);
    EXPECT_EQ(shell->terminalView().processId(), 0);
    ASSERT_EQ(errors.toasts().size(), 2);
    EXPECT_EQ(errors.toasts().last().title, "Terminal couldn't start safely");
    EXPECT_TRUE(errors.toasts().last().message.startsWith("Quillmere couldn't install its shell prompt guard: "));
}

TEST_F(TerminalSessionTest, AgentRunsThroughZshByExecWithItsQuotedCommand) {
    const auto session = makeSession(AgentKind::gemini);
    ASSERT_TRUE(session->isRunning());
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    // zsh replaced itself with the agent: the agent has the child's process id.
    ASSERT_EQ(invocations().size(), 1);
    EXPECT_EQ(invocations().first().trimmed(), QString::number(session->terminalView().processId()));
    session->terminate();
}

TEST_F(TerminalSessionTest, ReadinessIsPolledOnTheClockFourTimesASecondThenOnce) {
    const auto session = makeSession(AgentKind::gemini);
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::launching);
    clock.advance(249ms);
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::launching);
    EXPECT_EQ(session->activityRevision(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::ready);
    EXPECT_EQ(session->activitySignal(), TerminalActivitySignal::idlePrompt());
    EXPECT_EQ(session->activityRevision(), 1u);
    EXPECT_TRUE(session->hasReachedReadyPrompt());

    // After 80 quick polls (20 s) it reads the screen once a second.
    clock.advance(20s - 250ms);
    EXPECT_TRUE(session->sendInput("block\r"));
    ASSERT_TRUE(waitForOutput(*session, "[y/n]"));
    clock.advance(250ms);
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::ready);
    clock.advance(750ms);
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::needsAttention);
    EXPECT_EQ(session->attentionMessage(), "Resolve the agent's access prompt first.");
    EXPECT_EQ(session->activityRevision(), 2u);
    clock.advance(1s);  // the same reason again is no new activity
    EXPECT_EQ(session->activityRevision(), 2u);

    EXPECT_TRUE(session->sendInput("exit 3\r"));
    ASSERT_TRUE(test::waitUntil([&] { return !session->isRunning(); }));
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::exited);
    clock.advance(5s);
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::exited);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TerminalSessionTest, VisibleOutputReadsTheAlternateScreenWhileItShows) {
    const auto session = makeSession(AgentKind::gemini);
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    EXPECT_EQ(session->visibleOutput(1), "Type your message");
    EXPECT_TRUE(session->sendInput("alt\r"));
    ASSERT_TRUE(test::waitUntil([&] { return session->terminalView().screen().isAlternateScreen(); }));
    EXPECT_EQ(session->visibleOutput(5), "ALTERNATE SCREEN");
    EXPECT_TRUE(session->transcript().text().contains("alt"));
    session->terminate();
}

TEST_F(TerminalSessionTest, InputIsAnEditOfTheComposerUntilTheChildIsGone) {
    const auto session = makeSession(AgentKind::gemini);
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    const std::uint64_t before = session->editorMutationGeneration();

    // Typed bytes, and a paste the view brackets, each count as one edit and reach the child.
    EXPECT_TRUE(session->sendInput("caf\xC3\xA9 "));
    EXPECT_EQ(session->editorMutationGeneration(), before + 1);
    session->terminalView().paste("au lait");
    EXPECT_EQ(session->editorMutationGeneration(), before + 2);
    ASSERT_TRUE(waitForOutput(*session, "au lait"));
    EXPECT_TRUE(session->transcript().text().contains(QString::fromUtf8("caf\xC3\xA9 ")));

    EXPECT_TRUE(session->sendInput("\rexit 0\r"));
    ASSERT_TRUE(test::waitUntil([&] { return !session->terminalView().isProcessRunning(); }));
    const std::uint64_t exited = session->editorMutationGeneration();
    EXPECT_EQ(session->sendInput("late"), std::unexpected(PseudoTerminalError::notRunning));
    session->terminalView().paste("late");
    EXPECT_EQ(session->editorMutationGeneration(), exited);
}

TEST_F(TerminalSessionTest, AnAgentThatCannotFindItsSavedConversationIsExplainedInPlainWords) {
    auto s = services();
    s.failedResumeMessage = &TerminalConversationRecoveryPolicy::failedResumeMessage;
    Configuration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "my-chat";
    const auto session = makeSession(AgentKind::gemini, exact, true, s);
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    EXPECT_TRUE(session->sendInput("fail\r"));
    ASSERT_TRUE(test::waitUntil([&] { return !session->isRunning(); }));
    EXPECT_EQ(session->resumeFailure(),
              "The agent could not find that saved conversation. Choose another conversation or start a new chat.");
}

// A resume the agent refuses, of an exact conversation or of the folder's latest, leaves the
// card its way on, in the agent's words where a rule reads them (Gemini CLI's own, as it
// printed them), else in plain ones: never a dead card. A clean exit is the user's own
// quitting, and asks for nothing; a new conversation is no resume.
TEST_F(TerminalSessionTest, AResumeTheAgentRefusesAlwaysOffersTheWayOn) {
    const QString recorded = QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/Gemini/resume-refused.vt");
    const QString unread = QDir(home.path()).filePath("unread");
    QFile words(unread);
    ASSERT_TRUE(words.open(QIODevice::WriteOnly));
    words.write("Something the agent never said before.\r\n");
    words.close();
    const struct {
        const char* name;
        QString command;
        std::optional<QString> failure;
    } cases[] = {
        {"Gemini CLI's refusal", "refuse " + recorded + " 42",
         "The agent has no saved conversation in this folder to reopen. Start a new chat here."},
        {"words no rule reads", "refuse " + unread + " 3",
         "The agent stopped before it reopened that conversation (exit code 3). Retry, choose another conversation "
         "or start a new chat."},
        {"a clean exit", "refuse " + unread + " 0", std::nullopt},
    };
    auto s = services();
    s.failedResumeMessage = &TerminalConversationRecoveryPolicy::failedResumeMessage;
    Configuration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c";
    Configuration latest;
    latest.sessionMode = SessionMode::latest;
    const auto refusal = [&](const Configuration& settings, const QString& command) {
        const auto session = makeSession(AgentKind::gemini, settings, true, s);
        EXPECT_TRUE(waitForOutput(*session, "Type your message"));
        EXPECT_TRUE(session->sendInput((command + "\r").toUtf8()));
        EXPECT_TRUE(test::waitUntil([&] { return !session->isRunning(); }));
        return session->resumeFailure();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(exact, c.command), c.failure);
        EXPECT_EQ(refusal(latest, c.command), c.failure);
    }
    EXPECT_EQ(refusal(Configuration{}, cases[0].command), std::nullopt);
}

// A Gemini card saved before its agent wrote anything comes back as a new chat under the
// same identifier, at every start, where Gemini CLI refused the resume and the card died.
TEST_F(TerminalSessionTest, AGeminiCardWhoseChatWasNeverWrittenStartsItAnew) {
    const QString id = QStringLiteral("3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c");
    auto s = services();
    s.conversations = AgentConversationService::onDisk();
    s.failedResumeMessage = &TerminalConversationRecoveryPolicy::failedResumeMessage;
    Configuration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = id;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        QFile::remove(QDir(agentFolder()).filePath("invocations"));
        const auto session = makeSession(AgentKind::gemini, exact, true, s);
        ASSERT_TRUE(waitForOutput(*session, "Type your message"));
        const QStringList lines = invocations();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_FALSE(lines.first().contains("--resume")) << lines.first().toStdString();
        EXPECT_TRUE(lines.first().contains("--session-id " + id)) << lines.first().toStdString();
        EXPECT_EQ(session->resumeFailure(), std::nullopt);
        // Saved again, it still names the same conversation.
        exact = session->launchConfiguration().restorationConfiguration();
        EXPECT_EQ(exact.sessionSelector, id);
    }
}

TEST_F(TerminalSessionTest, ExitWhileResumingAnExactConversationExplainsTheFailure) {
    auto s = services();
    QStringList tails;
    s.failedResumeMessage = [&](const QString& output) -> std::optional<QString> {
        tails << output;
        return output.contains("no conversation found") ? std::optional<QString>("not found") : std::nullopt;
    };
    Configuration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "my-chat";
    const auto session = makeSession(AgentKind::gemini, exact, true, s);
    EXPECT_EQ(session->conversationID(), "my-chat");
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    EXPECT_TRUE(session->sendInput("fail\r"));
    ASSERT_TRUE(test::waitUntil([&] { return !session->isRunning(); }));
    EXPECT_EQ(session->resumeFailure(), "not found");
    ASSERT_EQ(tails.size(), 1);
    EXPECT_TRUE(tails.first().endsWith("Error: no conversation found"));

    // A child stopped by the card is not asked about: its exit is stale.
    tails.clear();
    const auto closed = makeSession(AgentKind::gemini, exact, true, s);
    ASSERT_TRUE(waitForOutput(*closed, "Type your message"));
    closed->terminate();
    EXPECT_EQ(closed->launchGeneration(), 1u);
    EXPECT_EQ(closed->runtimeState(), TerminalRuntimeState::exited);
    ASSERT_TRUE(test::waitUntil([&] { return !closed->terminalView().isProcessRunning(); }));
    EXPECT_TRUE(tails.isEmpty());
    EXPECT_EQ(closed->resumeFailure(), std::nullopt);
}

TEST_F(TerminalSessionTest, RelaunchStartsAFreshChildAndDropsTheOldOnesExit) {
    Configuration exact;
    exact.sessionMode = SessionMode::exact;
    exact.sessionSelector = "my-chat";
    const auto session = makeSession(AgentKind::gemini, exact);
    int relaunches = 0;
    QObject::connect(session.get(), &TerminalSession::relaunched, [&] { ++relaunches; });
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    clock.advance(250ms);
    ASSERT_EQ(session->runtimeState(), TerminalRuntimeState::ready);
    const pid_t oldChild = session->terminalView().processId();

    Configuration latest;
    latest.sessionMode = SessionMode::latest;
    session->adoptLaunchConfiguration(latest);  // no conversation of its own: the current one stays
    EXPECT_EQ(session->conversationID(), "my-chat");

    session->relaunch(latest);
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(session->launchGeneration(), 1u);
    EXPECT_EQ(session->conversationID(), std::nullopt);
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::launching);
    EXPECT_FALSE(session->hasReachedReadyPrompt());
    EXPECT_EQ(session->activitySignal(), TerminalActivitySignal::indeterminate());
    EXPECT_FALSE(session->transcript().text().contains("Type your message"));
    // The new child starts once the old one has gone.
    ASSERT_TRUE(test::waitUntil([&] { return session->terminalView().processId() != oldChild; }));
    EXPECT_NE(::kill(oldChild, 0), 0);

    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    clock.advance(250ms);
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::ready);
    EXPECT_EQ(invocations().size(), 2);

    session->adoptLaunchConfiguration(exact);
    EXPECT_EQ(session->conversationID(), "my-chat");
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::ready);  // the child is not touched

    session->suspendForChat();
    EXPECT_EQ(relaunches, 2);
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::exited);
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(test::waitUntil([&] { return !session->terminalView().isProcessRunning(); }));
}

// An agent that takes its time to leave when hung up on, writing its saved conversation
// on the way out, as Gemini CLI does: a restart starts the next one only after it has
// gone, and one that will not leave is killed after a grace.
TEST_F(TerminalSessionTest, ARestartStartsTheNextAgentOnlyOnceTheLastHasLeft) {
    const QString events = QDir(agentFolder()).filePath("events");
    const QString leave = QDir(agentFolder()).filePath("leave");
    ASSERT_EQ(::mkfifo(QFile::encodeName(leave).constData(), 0600), 0);
    QFile script(agentPath());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(R"(#!/bin/sh
dir=$(dirname "$0")
printf 'start %s\n' "$$" >> "$dir/events"
case "$*" in
  *stubborn*) trap '' HUP ;;
  *) trap 'printf "leaving %s\n" "$$" >> "$dir/events"; read -r _ < "$dir/leave"; printf "left %s\n" "$$" >> "$dir/events"; exit 0' HUP ;;
esac
printf 'Type your message\r\n'
while :; do sleep 1; done
)");
    script.close();
    const auto lines = [&] {
        QFile file(events);
        if (!file.open(QIODevice::ReadOnly)) return QStringList{};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    };
    const auto session = makeSession(AgentKind::gemini);
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));
    const QString first = QString::number(session->terminalView().processId());

    Configuration resumed;
    resumed.sessionMode = SessionMode::exact;
    resumed.sessionSelector = "stubborn";
    session->relaunch(resumed);
    ASSERT_TRUE(test::waitUntil([&] { return lines().contains("leaving " + first); }));
    EXPECT_EQ(lines(), QStringList({"start " + first, "leaving " + first}));
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::launching);
    QFile release(leave);
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.write("go\n");
    release.close();
    // The child may write its line before its start, made off this thread, has been told here.
    ASSERT_TRUE(test::waitUntil([&] {
        return lines().size() == 4 && session->terminalView().processId() != 0 &&
               session->terminalView().processId() != first.toInt();
    }));
    const QString second = QString::number(session->terminalView().processId());
    EXPECT_EQ(lines(), QStringList({"start " + first, "leaving " + first, "left " + first, "start " + second}));
    ASSERT_TRUE(waitForOutput(*session, "Type your message"));

    // This one ignores the hang-up: the next starts once the grace has passed and it is killed.
    session->relaunch(Configuration{});
    clock.advance(2s);
    QCoreApplication::processEvents();
    EXPECT_EQ(session->terminalView().processId(), second.toInt());
    EXPECT_EQ(lines().size(), 4);
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return lines().size() == 5; }));
    EXPECT_NE(::kill(second.toInt(), 0), 0);
    EXPECT_TRUE(lines().last().startsWith("start "));
    EXPECT_TRUE(session->isRunning());
    session->terminate();
}

TEST_F(TerminalSessionTest, CodexExactResumeChecksTheSavedRollout) {
    struct Case {
        AgentConversationService::SavedState state;
        QString selector;
        bool checked;
        QStringList expectedArguments;  // found in each invocation's arguments, in order
    };
    const Case cases[] = {
        {AgentConversationService::SavedState::present, threadID, true, {"resume " + threadID}},
        {AgentConversationService::SavedState::archived,
         threadID.toUpper(),
         true,
         {"unarchive " + threadID.toUpper(), "resume " + threadID.toUpper()}},
        {AgentConversationService::SavedState::missing, threadID, true, {}},
        {AgentConversationService::SavedState::archived, "my-thread", false, {"resume my-thread"}},
    };
    for (const Case& c : cases) {
        QFile::remove(QDir(agentFolder()).filePath("invocations"));
        auto s = services();
        int checks = 0;
        s.conversations.savedState = [&](AgentKind, const QString& id, const QString& homePath) {
            ++checks;
            EXPECT_EQ(id, c.selector);
            EXPECT_EQ(homePath, home.path());
            return c.state;
        };
        Configuration exact;
        exact.sessionMode = SessionMode::exact;
        exact.sessionSelector = c.selector;
        const auto session = makeSession(AgentKind::codex, exact, true, s);
        EXPECT_EQ(checks, c.checked ? 1 : 0) << c.selector.toStdString();
        ASSERT_TRUE(waitForOutput(*session, "Type your message"));
        QStringList arguments;
        for (const QString& line : invocations()) arguments << line.section(u' ', 1);
        // A new conversation may carry flags of its own; only the resume matters here.
        if (c.state == AgentConversationService::SavedState::missing && c.checked) {
            ASSERT_EQ(arguments.size(), 1);
            EXPECT_FALSE(arguments.first().contains("resume"));
            EXPECT_EQ(session->conversationID(), std::nullopt);
            EXPECT_EQ(session->launchConfiguration().sessionMode, SessionMode::new_);
        } else {
            ASSERT_EQ(arguments.size(), c.expectedArguments.size()) << arguments.join('|').toStdString();
            // The unarchive step gets exactly its two words; the agent its full command.
            if (c.state == AgentConversationService::SavedState::archived && c.checked) {
                EXPECT_EQ(arguments.first(), c.expectedArguments.first());
            }
            for (qsizetype i = 0; i < arguments.size(); ++i) {
                EXPECT_TRUE(arguments[i].contains(c.expectedArguments[i])) << arguments[i].toStdString();
            }
            EXPECT_EQ(session->conversationID(), c.selector);
        }
        session->terminate();
    }
}

TEST_F(TerminalSessionTest, TextSelectionSwitchesMouseReporting) {
    const auto session = makeSession(AgentKind::claude, {}, false);
    TranscriptTerminalView& view = session->terminalView();
    EXPECT_TRUE(view.persistentAgentMouseInteractionEnabled());
    EXPECT_TRUE(view.allowMouseReporting());
    session->toggleTextSelection();
    EXPECT_TRUE(session->isTextSelectionEnabled());
    EXPECT_FALSE(view.persistentAgentMouseInteractionEnabled());
    EXPECT_FALSE(view.allowMouseReporting());
    // A Shift-click selection in progress keeps its own hold on the switch.
    view.setTemporarilySelectingOutput(true);
    session->toggleTextSelection();
    EXPECT_TRUE(view.persistentAgentMouseInteractionEnabled());
    EXPECT_FALSE(view.allowMouseReporting());
}

// A plain shell under a real zsh, with a home of its own so no dotfiles of
// the user's play a part.
TEST_F(TerminalSessionTest, ShellReachesReadyRunsACommandAndReportsItsExit) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
        GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    auto s = services();
    s.environment.insert("CLAUDECODE", "1");
    s.environment.insert("CODEX_SANDBOX", "seatbelt");
    s.environment.insert("CODEX_HOME", "/codex");
    s.environment.insert("LC_TERMINAL", "iTerm2");
    s.environment.insert("AGENT_CLI_HIDE_HEADER", "true");
    const auto session = makeSession(AgentKind::shell, {}, true, s);
    ASSERT_TRUE(session->isRunning());

    ASSERT_TRUE(test::waitUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }));
    EXPECT_EQ(session->shellPromptSignal(), ShellPromptSignal::ready);
    EXPECT_EQ(session->reportedTerminalTitle(), QString());
    clock.advance(250ms);
    EXPECT_EQ(session->activitySignal(), TerminalActivitySignal::idlePrompt());

    EXPECT_TRUE(
        session->sendInput("print -r -- \"<$TERM|$COLORTERM|$LC_TERMINAL|$AGENT_CLI_HIDE_HEADER|$CODEX_HOME|"
                           "${+CLAUDECODE}${+CODEX_SANDBOX}|${ZDOTDIR}|$((6*7))>\"\r"));
    const QString expected = "<xterm-256color|truecolor|Quillmere|false|/codex|00|" + home.path() + "|42>";
    ASSERT_TRUE(waitForOutput(*session, expected)) << session->transcript().text().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }));

    // Another session's marker is an ordinary title.
    const QString foreign = "__QUIL_SHELL_STATE__" + QString(32, u'A') + "__READY__";
    EXPECT_TRUE(session->sendInput((QString("print -n -- $'\\e]0;") + foreign + "\\a'; sleep 0.2\r").toUtf8()));
    ASSERT_TRUE(test::waitUntil([&] { return session->reportedTerminalTitle() == foreign; }));
    ASSERT_TRUE(test::waitUntil([&] { return session->shellPromptSignal() == ShellPromptSignal::ready; }));

    EXPECT_TRUE(session->sendInput("sleep 1\r"));
    ASSERT_TRUE(test::waitUntil([&] { return session->shellPromptSignal() == ShellPromptSignal::busy; }));
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::waitingForPrompt);
    clock.advance(250ms);
    EXPECT_EQ(session->activitySignal(), TerminalActivitySignal::busy());
    EXPECT_TRUE(session->busySinceIdlePrompt());
    ASSERT_TRUE(test::waitUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }));

    EXPECT_TRUE(session->sendInput("exit 3\r"));
    ASSERT_TRUE(test::waitUntil([&] { return !session->isRunning(); }));
    EXPECT_EQ(session->runtimeState(), TerminalRuntimeState::exited);
    EXPECT_EQ(session->terminalView().emulator().screen().rows(), 24);
}

// Two shells of a run read the same startup files; closing them leaves nothing of
// either behind, and the files go with the run's wrapper.
TEST_F(TerminalSessionTest, ShellsShareTheStartupFilesAndLeaveNoneOfTheirOwn) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
        GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const auto s = services();
    const auto first = makeSession(AgentKind::shell, {}, true, s);
    const auto second = makeSession(AgentKind::shell, {}, true, s);
    ASSERT_TRUE(test::waitUntil([&] {
        return first->runtimeState() == TerminalRuntimeState::ready &&
               second->runtimeState() == TerminalRuntimeState::ready;
    }));
    const QStringList folders = QDir(temporaryDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1) << folders.join(' ').toStdString();
    first->terminate();
    second->terminate();
    EXPECT_TRUE(test::waitUntil(
        [&] { return !first->terminalView().isProcessRunning() && !second->terminalView().isProcessRunning(); }));
    EXPECT_EQ(QDir(temporaryDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders);
    EXPECT_EQ(QDir(temporaryDirectory()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A bash user's card runs bash with the PATH and aliases of their own files. bash
// cannot announce a line typed at its prompt, so input holds deliveries off until
// the next prompt.
TEST_F(TerminalSessionTest, ABashUsersShellRunsBashWithTheirPathAndHoldsOffAfterInput) {
    if (!QFileInfo(QStringLiteral("/bin/bash")).isExecutable())
        GTEST_FAIL() << "bash is not installed (scripts/bootstrap installs it)";
    QFile profile(home.filePath(".profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then . \"$HOME/.bashrc\"; fi\n");
    profile.close();
    QFile bashrc(home.filePath(".bashrc"));
    ASSERT_TRUE(bashrc.open(QIODevice::WriteOnly));
    bashrc.write(
        "case $- in *i*) ;; *) return;; esac\nexport PATH=\"$HOME/npm/bin:$PATH\"\nalias ll='echo ll-alias'\n");
    bashrc.close();
    auto s = services();
    s.loginShell = {"/bin/bash", LoginShellKind::bash};
    const auto session = makeSession(AgentKind::shell, {}, true, s);
    ASSERT_TRUE(test::waitUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }))
        << session->transcript().text().toStdString();
    EXPECT_EQ(session->deliveryComposerState(), TerminalComposerState::empty);

    EXPECT_TRUE(session->sendInput("ll; echo \"<${BASH_VERSION:+bash}|${PATH%%:*}>\""));
    EXPECT_EQ(session->shellPromptSignal(), ShellPromptSignal::draft);
    EXPECT_EQ(session->deliveryComposerState(), TerminalComposerState::busyOrUnverified);
    EXPECT_TRUE(session->sendInput("\r"));
    ASSERT_TRUE(waitForOutput(*session, "<bash|" + home.filePath("npm/bin") + ">"));
    EXPECT_TRUE(session->transcript().text().contains("ll-alias"));
    ASSERT_TRUE(test::waitUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }));
    EXPECT_EQ(session->deliveryComposerState(), TerminalComposerState::empty);
    session->terminate();
}

// What a shell's line holds decides what its card says and whether a prompt sent by voice
// or from the phone goes in: a line typed and taken back is an empty prompt again, even in
// bash, which cannot announce its edits; a path put in without a Return, as a dropped file
// is, is a draft and never a running command.
TEST_F(TerminalSessionTest, AShellsLineIsADraftOnlyWhileItHoldsSomething) {
    for (const auto& [path, kind] : {std::pair{"/bin/bash", LoginShellKind::bash}, {"/bin/zsh", LoginShellKind::zsh}}) {
        SCOPED_TRACE(path);
        if (!QFileInfo(QString::fromLatin1(path)).isExecutable())
            GTEST_FAIL() << path << " is not installed (scripts/bootstrap installs it)";
        auto s = services();
        s.loginShell = {QString::fromLatin1(path), kind};
        const auto session = makeSession(AgentKind::shell, {}, true, s);
        const auto ready = [&] { return session->runtimeState() == TerminalRuntimeState::ready; };
        ASSERT_TRUE(test::waitUntil(ready)) << session->transcript().text().toStdString();

        EXPECT_TRUE(session->sendInput("xy"));
        ASSERT_TRUE(test::waitUntil([&] { return session->shellPromptSignal() == ShellPromptSignal::draft; }));
        EXPECT_EQ(TerminalStatusChipPolicy::waitingText("Terminal", true, session->shellPromptSignal()),
                  "Terminal has an unsent draft");
        EXPECT_TRUE(session->sendInput("\x7f\x7f"));
        ASSERT_TRUE(test::waitUntil(ready)) << "the line typed and taken back is empty again";
        EXPECT_EQ(session->shellPromptSignal(), ShellPromptSignal::ready);
        EXPECT_EQ(session->deliveryComposerState(), TerminalComposerState::empty);

        // A prompt from elsewhere is not held back by the line that was taken back.
        TerminalInjectionRequest sent;
        sent.prompt = QStringLiteral("echo sent-$((6*7))");
        sent.submit = true;
        const TerminalDeliveryTicket submitted = session->inject(sent);
        ASSERT_TRUE(waitForOutput(*session, "sent-42"));
        EXPECT_EQ(submitted.state(), TerminalDeliveryTicket::State::written);
        ASSERT_TRUE(test::waitUntil(ready));

        TerminalInjectionRequest dropped;
        dropped.prompt = QStringLiteral("'/tmp/a file.txt' ");
        const TerminalDeliveryTicket inserted = session->inject(dropped);
        // Queued prompts go out on the session's readiness poll.
        ASSERT_TRUE(test::waitUntil([&] {
            clock.advance(250ms);
            return inserted.isFinished();
        }));
        EXPECT_EQ(inserted.state(), TerminalDeliveryTicket::State::written);
        ASSERT_TRUE(test::waitUntil([&] { return session->shellPromptSignal() == ShellPromptSignal::draft; }));
        EXPECT_EQ(TerminalStatusChipPolicy::waitingText("Terminal", true, session->shellPromptSignal()),
                  "Terminal has an unsent draft");
        if (kind == LoginShellKind::bash) {
            // The prompt drawn again over the held line, as a clear or a resize draws it, is no
            // new prompt; the line given up for a new one is.
            EXPECT_TRUE(session->sendInput("\x0c"));
            ASSERT_TRUE(test::waitUntil([&] {
                const VtScreen& screen = session->terminalView().screen();
                return screen.cursorRow() == 0 && screen.rowText(0).contains("a file.txt");
            }));
            EXPECT_EQ(session->shellPromptSignal(), ShellPromptSignal::draft);
            EXPECT_TRUE(session->sendInput("\x03"));
            ASSERT_TRUE(test::waitUntil(ready)) << "a line given up with ctrl-c leaves a new, empty prompt";
            EXPECT_EQ(session->shellPromptSignal(), ShellPromptSignal::ready);
        }
        session->terminate();
    }
}

}  // namespace
}  // namespace qm::terminalsessiontests
