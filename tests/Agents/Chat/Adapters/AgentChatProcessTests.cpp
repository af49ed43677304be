#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "Agents/Chat/Adapters/AgentChatProcess.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Text/ShellQuote.h"
#include "Support/TestSupport.h"

namespace qm::agentchatprocesstests {
namespace {

using namespace std::chrono_literals;

const QString kAgent = QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-chat-agent");

// The scripted agent started through real zsh, with a home and startup folder of
// its own so that no start-up file of this machine's user runs.
struct Agent {
    ManualClock clock;
    QTemporaryDir home;
    QTemporaryDir project;
    AgentChatProcess process;
    QStringList lines;
    QStringList errorLines;
    QStringList failures;
    int exits = 0;
    std::optional<std::int32_t> status;
    QStringList linesAtExit;
    QStringList failuresAtExit;

    explicit Agent(AgentChatProcessLimits limits = {}) : process(clock, limits) {
        // Decoded as the adapters decode a line they do not hand to simdjson.
        process.onLine = [this](const QByteArray& line) { lines << QString::fromUtf8(line); };
        process.onStderrLines = [this](const QStringList& read) { errorLines << read; };
        process.onFailure = [this](const AgentChatAdapterError& error) { failures << describe(error); };
        process.onExit = [this](std::optional<std::int32_t> code) {
            ++exits;
            status = code;
            linesAtExit = lines;
            failuresAtExit = failures;
        };
    }

    QString recordPath() const { return home.filePath(QStringLiteral("record")); }

    std::expected<void, AgentChatAdapterError> launch(const QStringList& steps,
                                                      AgentChatProcess::Environment overrides = {}) {
        overrides.insert(QStringLiteral("HOME"), home.path());
        overrides.insert(QStringLiteral("ZDOTDIR"), home.path());
        const auto command =
            ShellQuote::commandLine(QStringList{kAgent, QStringLiteral("--record"), recordPath(), "--"} + steps);
        EXPECT_TRUE(command);
        return process.launch(command.value_or(QString()), project.path(), overrides);
    }

    QStringList record() const {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

bool zshMissing() { return !QFile::exists(QStringLiteral("/bin/zsh")); }

TEST(AgentChatProcess, StartsThroughZshInTheFolderWithTheCleanedEnvironment) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QList<std::pair<const char*, const char*>> inherited{
        {"CLAUDECODE", "1"}, {"CLAUDE_CODE_X", "1"}, {"CODEX_FOO", "1"}, {"CODEX_HOME", "/h"}};
    for (const auto& [name, value] : inherited) qputenv(name, value);
    Agent agent;
    const auto launched = agent.launch({"out it's \\$HOME\\n"}, {{"CODEX_FOO", "2"}});
    for (const auto& [name, value] : inherited) qunsetenv(name);
    ASSERT_TRUE(launched);
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
    EXPECT_EQ(agent.status, 0);
    EXPECT_EQ(agent.lines, QStringList{"it's $HOME"});

    const QStringList record = agent.record();
    QStringList environment;
    for (const QString& line : record)
        if (line.startsWith("env ")) environment << line.mid(4);
    for (const char* expected : {"CODEX_HOME=/h", "CODEX_FOO=2", "TERM=dumb", "NO_COLOR=1", "LC_TERMINAL=Quillmere"})
        EXPECT_TRUE(environment.contains(expected)) << expected;
    for (const QString& entry : environment) {
        EXPECT_FALSE(entry.startsWith("CLAUDE")) << entry.toStdString();
        if (entry.startsWith("CODEX_")) {
            EXPECT_TRUE(entry == "CODEX_HOME=/h" || entry == "CODEX_FOO=2") << entry.toStdString();
        }
    }
    // The shell execs the agent: its argv is the quoted words, unexpanded.
    EXPECT_TRUE(record.contains("arg 0 " + kAgent));
    EXPECT_TRUE(record.contains("arg 4 out it's \\x5C$HOME\\x5Cn"));
    EXPECT_TRUE(record.contains("cwd " + QDir(agent.project.path()).canonicalPath()));
}

// An agent found on the PATH the application inherited and not on the login shell's runs
// under that PATH, whatever the shell's startup files set; with none, they decide.
TEST(AgentChatProcess, RunsUnderTheSearchPathItWasFoundOnOverTheStartupFiles) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString found = QStringLiteral("/opt/nvm's bin:/usr/bin:/bin");
    for (const std::optional<QString>& searchPath : {std::optional<QString>(found), std::optional<QString>()}) {
        Agent agent;
        QFile zshrc(agent.home.filePath(QStringLiteral(".zshrc")));
        ASSERT_TRUE(zshrc.open(QIODevice::WriteOnly));
        zshrc.write("export PATH=/usr/local/sbin:/usr/bin:/bin\n");
        zshrc.close();
        agent.process.searchPath = searchPath;
        ASSERT_TRUE(agent.launch({"out done\\n"}));
        ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
        EXPECT_TRUE(agent.record().contains("env PATH=" + searchPath.value_or("/usr/local/sbin:/usr/bin:/bin")))
            << agent.record().join(u'\n').toStdString();
    }
}

TEST(AgentChatProcess, FramesOutputAndErrorIntoLines) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    ASSERT_TRUE(agent.launch({"out ab", "sleep 50", "out c\\nd", "err warn\\r\\n\\n", "out \\xFF"}));
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1 && agent.lines.size() == 2; }));
    EXPECT_EQ(agent.lines, (QStringList{"abc", "d" + QString(QChar(0xFFFD))}));
    EXPECT_EQ(agent.errorLines, QStringList{"warn\r"});
}

TEST(AgentChatProcess, SendsLinesInOrderAndFailsOnceTheAgentIsGone) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    std::optional<std::expected<void, AgentChatAdapterError>> early;
    agent.process.send("too soon", [&](auto result) { early = result; });
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, std::unexpected(AgentChatAdapterError::notRunning()));

    ASSERT_TRUE(agent.launch({"read", "reply got ", "read", "reply got ", "read", "exit 7"}));
    EXPECT_TRUE(agent.process.isRunning());
    QList<bool> written;
    agent.process.send("{\"n\":1}", [&](auto result) { written << result.has_value(); });
    agent.process.send(QString::fromUtf8("caf\u00e9"), [&](auto result) { written << result.has_value(); });
    agent.process.closeInput();
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
    EXPECT_EQ(agent.status, 7);
    EXPECT_EQ(agent.lines, (QStringList{"got {\"n\":1}", QString::fromUtf8("got caf\u00e9")}));
    EXPECT_EQ(written, (QList<bool>{true, true}));
    EXPECT_TRUE(agent.record().contains("input-end"));

    EXPECT_FALSE(agent.process.isRunning());
    std::optional<std::expected<void, AgentChatAdapterError>> late;
    agent.process.send("after", [&](auto result) { late = result; });
    ASSERT_TRUE(late);
    ASSERT_FALSE(*late);
    EXPECT_EQ(describe(late->error()), "The agent is not running.");
}

TEST(AgentChatProcess, ALineWrittenJustBeforeTheExitArrivesFirstThoughAGrandchildHoldsThePipe) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    ASSERT_TRUE(agent.launch({"hold-output 3000", "out last\\n", "exit 0"}));
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
    EXPECT_EQ(agent.linesAtExit, QStringList{"last"});
    EXPECT_FALSE(agent.process.isRunning());
}

TEST(AgentChatProcess, TerminateKillsAnAgentIgnoringSigtermTwoSecondsLater) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    agent.process.terminate();  // before launch: nothing
    EXPECT_EQ(agent.clock.pendingTimers(), 0u);
    ASSERT_TRUE(agent.launch({"ignore-term", "out ready\\n", "read", "sleep 60000"}));
    ASSERT_TRUE(test::waitUntil([&] { return agent.lines == QStringList{"ready"}; }));
    agent.process.terminate();
    agent.clock.advance(1999ms);
    EXPECT_TRUE(agent.process.isRunning());
    agent.clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
    EXPECT_EQ(agent.status, 128 + SIGKILL);
    agent.process.terminate();
    QCoreApplication::processEvents();
    EXPECT_EQ(agent.exits, 1);

    std::optional<std::expected<void, AgentChatAdapterError>> late;
    agent.process.send("after", [&](auto result) { late = result; });
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, std::unexpected(AgentChatAdapterError::notRunning()));
}

// A line that never ends, on either stream, would take all memory.
TEST(AgentChatProcess, AnAgentWritingALineLongerThanAllowedIsEndedWithTheReason) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    struct Case {
        QString step;
        QString failure;
    };
    const QList<Case> cases{
        {"repeat 2000 zzzzzzzz",
         "The agent wrote a line longer than 4096 bytes to its output, so Quillmere stopped it."},
        {"repeat-err 2000 zzzzzzzz",
         "The agent wrote a line longer than 4096 bytes to its error output, so Quillmere stopped it."},
    };
    for (const Case& c : cases) {
        Agent agent({.maximumLineBytes = 4096});
        ASSERT_TRUE(agent.launch({"out first\\n", "err warn\\n", "read", c.step, "sleep 60000"}));
        // The two streams are read apart: the long line waits until both short ones are in.
        ASSERT_TRUE(test::waitUntil([&] { return !agent.lines.isEmpty() && !agent.errorLines.isEmpty(); }));
        agent.process.send("go", [](auto) {});
        ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; })) << c.step.toStdString();
        EXPECT_EQ(agent.failuresAtExit, QStringList{c.failure});
        EXPECT_EQ(agent.status, 128 + SIGTERM);
        EXPECT_EQ(agent.lines, QStringList{"first"});
        EXPECT_EQ(agent.errorLines, QStringList{"warn"});
        std::optional<std::expected<void, AgentChatAdapterError>> late;
        agent.process.send("after", [&](auto result) { late = result; });
        EXPECT_EQ(late, std::unexpected(AgentChatAdapterError::notRunning()));
    }
}

// An agent that writes without reading would have everything sent to it pile up.
TEST(AgentChatProcess, AnAgentLeavingTooMuchInputUnreadIsEndedWithTheReason) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent({.maximumUnreadInputBytes = 65536});
    ASSERT_TRUE(agent.launch({"out ready\\n", "sleep 60000"}));
    ASSERT_TRUE(test::waitUntil([&] { return agent.lines == QStringList{"ready"}; }));
    // Far more than the limit and any pipe's room: some send must find the limit passed.
    const QString line(32768, u'x');
    QList<std::expected<void, AgentChatAdapterError>> results;
    for (int i = 0; i < 64 && agent.failures.isEmpty(); ++i)
        agent.process.send(line, [&](auto result) { results << result; });
    const QString failure = "The agent left more than 65536 bytes of its input unread, so Quillmere stopped it.";
    ASSERT_EQ(agent.failures, QStringList{failure});
    EXPECT_FALSE(agent.process.isRunning());
    ASSERT_FALSE(results.isEmpty());
    EXPECT_EQ(results.last(), std::unexpected(AgentChatAdapterError::protocolFailure(failure)));
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
    EXPECT_EQ(agent.status, 128 + SIGTERM);
    EXPECT_EQ(agent.failures, QStringList{failure});
}

// Each line of the flood is answered, as the adapters answer requests. Its output must be
// taken a bounded piece per turn of the event loop, the answers it leaves unread must end it
// by the limit, and an agent that reads its answers, big ones too, must be left to finish.
TEST(AgentChatProcess, AFloodIsTakenInBoundedTurnsAndOnlyTheAgentThatNeverReadsIsEnded) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString request = R"({"jsonrpc":"2.0","id":@@,"method":"x/flood","params":{}})";
    constexpr qsizetype limit = qsizetype(8) << 20;
    struct Case {
        QStringList steps;
        qsizetype answerBytes;
        bool reads;
    };
    const QList<Case> cases{
        {{"repeat 1000000 " + request + "\\n", "sleep 60000"}, 100, false},
        // Every answer waits unread until the whole burst is written: together they stay
        // below the limit.
        {QStringList{"repeat 500 " + request + "\\n"} + QStringList(500, "read"), 8000, true},
    };
    // What one turn can hold: the output read ahead, one read beyond it, and the line the
    // first of those ends.
    const qsizetype shortest = QString(request).replace("@@", "1").size() + 1;
    const qsizetype mostLinesPerTurn =
        (StreamingProcess::readAheadBytes + StreamingProcess::readChunkBytes) / shortest + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reads ? "reads" : "never reads");
        Agent agent({.maximumUnreadInputBytes = limit});
        const QString answer(c.answerBytes, u'a');
        qsizetype lines = 0;
        qsizetype turnLines = 0;
        qsizetype mostTurnLines = 0;
        qsizetype mostUnread = 0;
        agent.process.onLine = [&](const QByteArray&) {
            ++lines;
            ++turnLines;
            agent.process.send(answer);
            mostUnread = std::max(mostUnread, agent.process.unreadInputBytes());
        };
        ASSERT_TRUE(agent.launch(c.steps));
        QElapsedTimer hangGuard;
        hangGuard.start();
        while (agent.exits == 0 && hangGuard.elapsed() < 30000) {
            turnLines = 0;
            QCoreApplication::processEvents();
            mostTurnLines = std::max(mostTurnLines, turnLines);
            QThread::msleep(1);
        }
        ASSERT_EQ(agent.exits, 1);
        EXPECT_LE(mostTurnLines, mostLinesPerTurn);
        EXPECT_LE(mostUnread, limit + c.answerBytes + 1 + StreamingProcess::queuedWriteCost);
        if (c.reads) {
            EXPECT_EQ(agent.failures, QStringList());
            EXPECT_EQ(agent.status, 0);
            EXPECT_EQ(lines, 500);
            EXPECT_EQ(agent.record().filter(QRegularExpression("^input a{8000}$")).size(), 500);
        } else {
            EXPECT_EQ(agent.failures,
                      QStringList{"The agent left more than 8 MB of its input unread, so Quillmere stopped it."});
            EXPECT_EQ(agent.status, 128 + SIGTERM);
            EXPECT_LT(lines, 1000000);
        }
    }
}

// An answer bigger than the limit, with nothing sent after it, is given time to be read and
// ends the agent only if it is not.
TEST(AgentChatProcess, AnAnswerPastTheLimitEndsTheAgentAfterTheGraceOnlyIfLeftUnread) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    for (const bool reads : {false, true}) {
        SCOPED_TRACE(reads ? "reads" : "never reads");
        Agent agent({.maximumUnreadInputBytes = 65536});
        ASSERT_TRUE(agent.launch({"out ready\\n", reads ? "read" : "sleep 60000", "sleep 60000"}));
        ASSERT_TRUE(test::waitUntil([&] { return agent.lines == QStringList{"ready"}; }));
        std::optional<std::expected<void, AgentChatAdapterError>> written;
        agent.process.send(QString(262144, u'x'), [&](auto result) { written = result; });
        EXPECT_TRUE(agent.process.isRunning());
        if (reads) {
            ASSERT_TRUE(test::waitUntil([&] { return written.has_value(); }));
        }
        agent.clock.advance(AgentChatProcess::unreadGrace);
        if (reads) {
            EXPECT_TRUE(written && *written);
            EXPECT_TRUE(agent.process.isRunning());
            EXPECT_EQ(agent.failures, QStringList());
            agent.process.terminate();
        } else {
            EXPECT_EQ(
                agent.failures,
                QStringList{"The agent left more than 65536 bytes of its input unread, so Quillmere stopped it."});
        }
        ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
        EXPECT_EQ(agent.status, 128 + SIGTERM);
    }
}

TEST(AgentChatProcess, ASecondLaunchDoesNothing) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent agent;
    ASSERT_TRUE(agent.launch({"out first\\n"}));
    EXPECT_TRUE(agent.launch({"out second\\n"}));
    ASSERT_TRUE(test::waitUntil([&] { return agent.exits == 1; }));
    EXPECT_EQ(agent.lines, QStringList{"first"});
}

TEST(AgentChatProcess, ALaunchThatCannotStartFails) {
    Agent agent;
    const auto launched = agent.process.launch("true", agent.home.filePath("missing"), {});
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind(), AgentChatAdapterError::Kind::launchFailed);
    EXPECT_EQ(describe(launched.error()), "No such file or directory");
    EXPECT_FALSE(agent.process.isRunning());
}

TEST(AgentChatProcess, EnvironmentDropsWhatAParentAgentSetAndTakesOverrides) {
    const AgentChatProcess::Environment base{
        {"CLAUDECODE", "1"},  {"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"CODEX_SANDBOX", "seatbelt"},
        {"CODEX_HOME", "/h"}, {"CLAUDE_CONFIG_DIR", "/c"},       {"TERM", "xterm-256color"},
        {"PATH", "/bin"}};
    const AgentChatProcess::Environment expected{
        {"CODEX_HOME", "/h"},     {"CLAUDE_CONFIG_DIR", "/c"},  {"TERM", "dumb"},
        {"NO_COLOR", "1"},        {"LC_TERMINAL", "Quillmere"}, {"PATH", "/bin"},
        {"CODEX_SANDBOX", "none"}};
    EXPECT_EQ(AgentChatProcess::environment(base, {{"CODEX_SANDBOX", "none"}}), expected);
}

TEST(AgentChatAdapterError, DescribesItself) {
    EXPECT_EQ(describe(AgentChatAdapterError::notRunning()), "The agent is not running.");
    EXPECT_EQ(describe(AgentChatAdapterError::launchFailed("Permission denied")), "Permission denied");
    EXPECT_EQ(describe(AgentChatAdapterError::protocolFailure("This agent takes new input only between turns.")),
              "This agent takes new input only between turns.");
}

}  // namespace
}  // namespace qm::agentchatprocesstests
