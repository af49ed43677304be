#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "Terminal/Pty/PseudoTerminal.h"
#include "Vt/VtEmulator.h"
#include "Vt/VtTestHelpers.h"

namespace qm::pseudoterminaltests {
namespace {

const QStringList environment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8", "HOME=/tmp"};

// A file of `text`, with `permissions` where given.
bool writeFile(const QString& path, const QByteArray& text, std::optional<QFileDevice::Permissions> permissions = {}) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
    file.close();
    return !permissions || file.setPermissions(*permissions);
}

// A child on a terminal, its output collected and shown on an emulator.
struct Session {
    PseudoTerminal terminal;
    VtEmulator emulator{80, 24};
    QByteArray output;
    std::vector<PseudoTerminalExit> exits;
    QByteArray outputAtExit;

    Session() {
        terminal.setOutputHandler([this](QByteArrayView bytes) {
            output.append(bytes);
            emulator.feed(bytes);
        });
        terminal.setExitHandler([this](const PseudoTerminalExit& exit) {
            exits.push_back(exit);
            outputAtExit = output;
        });
    }

    std::expected<void, PseudoTerminalError> start(const QString& program, const QStringList& arguments,
                                                   const QString& directory = {}) {
        return terminal.start({program, arguments, environment, directory, 80, 24});
    }
    bool waitForExit() {
        return test::waitUntil([this] { return !exits.empty(); });
    }
    // The child's start is told from the start thread, after start() returned.
    bool waitForStart() {
        return test::waitUntil([this] { return terminal.processId() > 0; });
    }
};

TEST(PseudoTerminal, RunsShellAndReportsExitOnceAfterItsOutput) {
    Session session;
    ASSERT_TRUE(session.start("/bin/sh", {"-c", "seq 1 20000; printf 'done\\n'; exit 3"}));
    EXPECT_TRUE(session.terminal.isRunning());
    EXPECT_TRUE(session.waitForStart());
    ASSERT_TRUE(session.waitForExit());
    // Nothing the child wrote came after the news of its end.
    EXPECT_TRUE(session.outputAtExit.endsWith("20000\r\ndone\r\n"));
    EXPECT_EQ(session.exits.front(), (PseudoTerminalExit{3, std::nullopt}));
    EXPECT_EQ(session.terminal.exitStatus(), session.exits.front());
    EXPECT_FALSE(session.terminal.isRunning());
    EXPECT_EQ(session.emulator.screen().rowText(22), QStringLiteral("done"));

    QCoreApplication::processEvents();
    EXPECT_EQ(session.exits.size(), 1u);
    EXPECT_EQ(session.terminal.write("late"), std::unexpected(PseudoTerminalError::notRunning));
}

TEST(PseudoTerminal, AFloodBeyondWhatTheReaderHoldsArrivesWholeBeforeTheExit) {
    PseudoTerminal terminal;
    QByteArray output;
    std::optional<QByteArray> outputAtExit;
    terminal.setOutputHandler([&](QByteArrayView bytes) {
        // Behind at first: the reader fills up, stops, and the child waits on a full terminal.
        if (output.isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        output.append(bytes);
    });
    terminal.setExitHandler([&](const PseudoTerminalExit&) { outputAtExit = output; });
    ASSERT_TRUE(terminal.start({"/usr/bin/seq", {"1", "400000"}, environment, {}, 80, 24}));
    ASSERT_TRUE(test::waitUntil([&] { return outputAtExit.has_value(); }));
    QByteArray expected;
    for (int line = 1; line <= 400000; ++line) expected += QByteArray::number(line) + "\r\n";
    EXPECT_EQ(outputAtExit->size(), expected.size());
    EXPECT_TRUE(*outputAtExit == expected);
}

// Every terminal is read by one loop: a flood that fills one terminal, a terminal closed in
// the middle of its own flood, and the others' floods must neither mix nor stall.
TEST(PseudoTerminal, TerminalsFloodingAtOnceEachGetTheirOwnOutputWholeWhileOneCloses) {
    struct Flood {
        PseudoTerminal terminal;
        QByteArray output;
        std::optional<QByteArray> outputAtExit;
    };
    constexpr int floods = 3;
    constexpr int lines = 150000;
    std::array<Flood, floods> runs;
    for (int i = 0; i < floods; ++i) {
        Flood& run = runs[std::size_t(i)];
        run.terminal.setOutputHandler([&run, slow = i == 0](QByteArrayView bytes) {
            // The first is behind at first: it fills up and waits for room while the others go on.
            if (slow && run.output.isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            run.output.append(bytes);
        });
        run.terminal.setExitHandler([&run](const PseudoTerminalExit&) { run.outputAtExit = run.output; });
    }
    auto closing = std::make_unique<PseudoTerminal>();
    bool closed = false;
    closing->setOutputHandler([&](QByteArrayView) {
        closing.reset();
        closed = true;
    });
    ASSERT_TRUE(closing->start({"/usr/bin/yes", {"closing"}, environment, {}, 80, 24}));
    for (int i = 0; i < floods; ++i) {
        const QStringList range{QString::number(i * 1'000'000 + 1), QString::number(i * 1'000'000 + lines)};
        ASSERT_TRUE(runs[std::size_t(i)].terminal.start({"/usr/bin/seq", range, environment, {}, 80, 24}));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return closed && std::ranges::all_of(runs, [](const Flood& run) { return run.outputAtExit.has_value(); });
    }));
    for (int i = 0; i < floods; ++i) {
        QByteArray expected;
        for (int line = 1; line <= lines; ++line) expected += QByteArray::number(i * 1'000'000 + line) + "\r\n";
        const QByteArray& output = *runs[std::size_t(i)].outputAtExit;
        EXPECT_EQ(output.size(), expected.size()) << "terminal " << i;
        EXPECT_TRUE(output == expected) << "terminal " << i;
    }
}

TEST(PseudoTerminal, ChildLeadsItsOwnSessionOnTheTerminal) {
    Session session;
    ASSERT_TRUE(session.start("/bin/sh", {"-c",
                                          "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo on-terminal; "
                                          "echo session=$(cut -d' ' -f6 /proc/$$/stat) pid=$$; "
                                          "stty size; tty >/dev/null && echo has-tty"}));
    ASSERT_TRUE(session.waitForExit());
    const QString pid = QString::number(session.terminal.processId());
    const QString text = session.emulator.screen().visibleText();
    EXPECT_TRUE(text.contains("on-terminal")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("session=%1 pid=%1").arg(pid))) << text.toStdString();
    EXPECT_TRUE(text.contains("24 80")) << text.toStdString();
    EXPECT_TRUE(text.contains("has-tty"));
}

TEST(PseudoTerminal, ChildStartsWithDefaultSignalsAndNoOtherDescriptors) {
    // What this process set up for itself must not reach the program.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);  // deliberately without close-on-exec
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previous);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);

    Session signals;
    const auto started = signals.start("/usr/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    Session descriptors;
    const auto alsoStarted = descriptors.start("/usr/bin/ls", {"/proc/self/fd"});

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGINT, &previous, nullptr);
    ::close(leaked[0]);
    ::close(leaked[1]);

    ASSERT_TRUE(started);
    ASSERT_TRUE(alsoStarted);
    ASSERT_TRUE(signals.waitForExit());
    ASSERT_TRUE(descriptors.waitForExit());
    EXPECT_EQ(signals.output, QByteArray("SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n"));
    // Standard input, output and error, and the one ls reads the folder with.
    EXPECT_EQ(descriptors.emulator.screen().rowText(0).split(' ', Qt::SkipEmptyParts),
              (QStringList{"0", "1", "2", "3"}));
}

// An interactive shell hands its terminal's foreground to the program it runs and
// takes it back at its prompt; a program the child replaced itself with is no job.
TEST(PseudoTerminal, NamesTheProgramAShellRunsInTheForeground) {
    Session shell;
    ASSERT_TRUE(shell.start("/usr/bin/zsh", {"-f", "-i"}));
    ASSERT_TRUE(test::waitUntil([&] { return !shell.output.isEmpty(); }));
    EXPECT_EQ(shell.terminal.foregroundJob(), std::nullopt);

    ASSERT_TRUE(shell.terminal.write("sleep 60\n"));
    ASSERT_TRUE(test::waitUntil([&] { return shell.terminal.foregroundJob() == QStringLiteral("sleep"); }));
    ASSERT_TRUE(shell.terminal.write("\x03"));
    EXPECT_TRUE(test::waitUntil([&] { return !shell.terminal.foregroundJob(); }));

    Session replaced;
    ASSERT_TRUE(replaced.start("/bin/sh", {"-c", "echo ready; exec sleep 60"}));
    ASSERT_TRUE(test::waitUntil([&] { return replaced.output.contains("ready"); }));
    EXPECT_EQ(replaced.terminal.foregroundJob(), std::nullopt);
    replaced.terminal.kill();
    ASSERT_TRUE(replaced.waitForExit());
    EXPECT_EQ(replaced.terminal.foregroundJob(), std::nullopt);
}

TEST(PseudoTerminal, WritesReachTheChildAndResizeReachesItsTerminal) {
    Session session;
    ASSERT_TRUE(session.start("/bin/sh", {"-c", "stty size; read line; echo got=$line; stty size"}));
    ASSERT_TRUE(test::waitUntil([&] { return session.output.contains("24 80"); }));
    ASSERT_TRUE(session.terminal.resize(120, 40));
    session.emulator.resize(120, 40);
    ASSERT_TRUE(session.terminal.write("h\xc3\xa9llo\r"));
    ASSERT_TRUE(session.waitForExit());
    EXPECT_TRUE(session.output.contains("got=h\xc3\xa9llo")) << session.output.toStdString();
    EXPECT_TRUE(session.output.contains("40 120")) << session.output.toStdString();
    EXPECT_EQ(session.exits.front().exitCode, 0);
}

TEST(PseudoTerminal, AWriteToAChildThatEndedFailsBeforeItsExitIsHandled) {
    Session session;
    ASSERT_TRUE(session.start("/bin/sh", {"-c", "exec sleep 60"}));
    ASSERT_TRUE(session.waitForStart());
    const pid_t pid = session.terminal.processId();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Ended but not reaped: no event has run, so the terminal still counts it as running.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(session.terminal.isRunning());
    EXPECT_EQ(session.terminal.write("lost\r"), std::unexpected(PseudoTerminalError::notRunning));
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.exits.front().signal, SIGKILL);
}

TEST(PseudoTerminal, LargeWritesQueueWithoutLoss) {
    Session session;
    // Write only once the line discipline is raw: a canonical line holds 4096 bytes at most.
    ASSERT_TRUE(session.start("/bin/sh", {"-c", "stty -echo -icanon; echo raw; head -c 300000 | wc -c"}));
    ASSERT_TRUE(test::waitUntil([&] { return session.output.contains("raw"); }));
    // Far more than the terminal buffers at once; the rest waits for room.
    ASSERT_TRUE(session.terminal.write(QByteArray(300000, 'x')));
    ASSERT_TRUE(session.waitForExit());
    EXPECT_TRUE(session.output.contains("300000")) << session.output.right(200).toStdString();
}

TEST(PseudoTerminal, RunsZshWithTheGivenEnvironmentAndDirectory) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    Session session;
    ASSERT_TRUE(session.start("/usr/bin/zsh", {"-f", "-c", "print -P '%F{red}red%f'; print term=$TERM; pwd"},
                              directory.path()));
    ASSERT_TRUE(session.waitForExit());
    const VtScreen& screen = session.emulator.screen();
    EXPECT_EQ(screen.rowText(0), QStringLiteral("red"));
    EXPECT_EQ(screen.cell(0, 0).foreground(), VtColor::basic(1));
    EXPECT_EQ(screen.rowText(1), QStringLiteral("term=xterm-256color"));
    EXPECT_EQ(screen.rowText(2), QDir(directory.path()).canonicalPath());
}

TEST(PseudoTerminal, TerminateHangsUpTheChild) {
    Session session;
    ASSERT_TRUE(session.start("/bin/sh", {"-c", "echo ready; while :; do sleep 1; done"}));
    ASSERT_TRUE(test::waitUntil([&] { return session.output.contains("ready"); }));
    session.terminal.terminate();
    ASSERT_TRUE(session.waitForExit());
    EXPECT_EQ(session.exits.front(), (PseudoTerminalExit{std::nullopt, SIGHUP}));

    // Asked while its child is still starting: the hang-up reaches it once it runs.
    Session starting;
    ASSERT_TRUE(starting.start("/bin/sh", {"-c", "while :; do sleep 1; done"}));
    starting.terminal.terminate();
    ASSERT_TRUE(starting.waitForExit());
    EXPECT_EQ(starting.exits.front(), (PseudoTerminalExit{std::nullopt, SIGHUP}));
}

TEST(PseudoTerminal, DestroyingKillsAndReapsTheChild) {
    pid_t pid = 0;
    {
        Session session;
        ASSERT_TRUE(session.start("/usr/bin/sleep", {"30"}));
        ASSERT_TRUE(session.waitForStart());
        pid = session.terminal.processId();
    }
    // Reaped: not even a zombie is left under this pid.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // Destroyed at once, each child waiting to start, starting or just started: none is
    // left running or unreaped.
    {
        std::vector<std::unique_ptr<Session>> sessions;
        for (int i = 0; i < 16; ++i) {
            sessions.push_back(std::make_unique<Session>());
            ASSERT_TRUE(sessions.back()->start("/usr/bin/sleep", {"30"}));
        }
    }
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(PseudoTerminal, HandlersMayDestroyTheTerminal) {
    auto terminal = std::make_unique<PseudoTerminal>();
    int outputs = 0;
    terminal->setOutputHandler([&](QByteArrayView) {
        ++outputs;
        terminal.reset();
    });
    ASSERT_TRUE(terminal->start({"/bin/sh", {"-c", "echo one; sleep 0.2; echo two"}, environment, {}, 80, 24}));
    ASSERT_TRUE(test::waitUntil([&] { return terminal == nullptr; }));
    EXPECT_EQ(outputs, 1);

    auto exiting = std::make_unique<PseudoTerminal>();
    exiting->setExitHandler([&](const PseudoTerminalExit&) { exiting.reset(); });
    ASSERT_TRUE(exiting->start({"/bin/sh", {"-c", "exit 0"}, environment, {}, 80, 24}));
    EXPECT_TRUE(test::waitUntil([&] { return exiting == nullptr; }));
}

TEST(PseudoTerminal, RefusesWhatItCannotStart) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString notExecutable = directory.filePath("script");
    ASSERT_TRUE(writeFile(notExecutable, "#!/bin/sh\necho hi\n"));

    struct Case {
        PseudoTerminalOptions options;
        PseudoTerminalError expected;
    };
    const std::vector<Case> cases{
        {{"/nonexistent/program", {}, environment, {}, 80, 24}, PseudoTerminalError::executableNotFound},
        {{notExecutable, {}, environment, {}, 80, 24}, PseudoTerminalError::permissionDenied},
        {{"/bin/sh", {}, environment, directory.filePath("missing"), 80, 24},
         PseudoTerminalError::workingDirectoryUnavailable},
        {{"/bin/sh", {}, {"NOEQUALS"}, {}, 80, 24}, PseudoTerminalError::invalidArgument},
        {{"/bin/sh", {QString("a") + QChar(u'\0') + "b"}, environment, {}, 80, 24},
         PseudoTerminalError::invalidArgument},
        {{"", {}, environment, {}, 80, 24}, PseudoTerminalError::invalidArgument},
        {{"/bin/sh", {}, environment, {}, 0, 24}, PseudoTerminalError::invalidSize},
        {{"/bin/sh", {}, environment, {}, 80, 70000}, PseudoTerminalError::invalidSize},
    };
    for (const Case& c : cases) {
        PseudoTerminal terminal;
        EXPECT_EQ(terminal.start(c.options), std::unexpected(c.expected)) << c.options.executable.toStdString();
        EXPECT_FALSE(terminal.isRunning());
        EXPECT_FALSE(describe(c.expected).isEmpty());
    }

    PseudoTerminal idle;
    EXPECT_EQ(idle.write("x"), std::unexpected(PseudoTerminalError::notRunning));
    EXPECT_EQ(idle.resize(80, 24), std::unexpected(PseudoTerminalError::notRunning));

    Session twice;
    ASSERT_TRUE(twice.start("/bin/sh", {"-c", "exit 0"}));
    EXPECT_EQ(twice.start("/bin/sh", {}), std::unexpected(PseudoTerminalError::alreadyStarted));
    EXPECT_TRUE(twice.waitForExit());
}

// An executable file that is no program passes every check before the start: exec refuses
// it on the start thread, and that is told as a failed start, never as an exit or a success.
TEST(PseudoTerminal, TellsAStartThatFailsOnceHandedOff) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString notAProgram = directory.filePath("notes");
    ASSERT_TRUE(writeFile(notAProgram, "plain words, no interpreter line\n",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    Session session;
    std::vector<PseudoTerminalError> failures;
    session.terminal.setStartFailureHandler([&](PseudoTerminalError error) { failures.push_back(error); });
    ASSERT_TRUE(session.start(notAProgram, {}));
    ASSERT_TRUE(test::waitUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector{PseudoTerminalError::processStartFailed});
    EXPECT_FALSE(session.terminal.isRunning());
    EXPECT_EQ(session.terminal.processId(), 0);
    EXPECT_EQ(session.terminal.write("x"), std::unexpected(PseudoTerminalError::notRunning));
    QCoreApplication::processEvents();
    EXPECT_TRUE(session.exits.empty());
}

}  // namespace
}  // namespace qm::pseudoterminaltests
