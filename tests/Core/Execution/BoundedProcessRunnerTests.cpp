#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "Core/Execution/BoundedProcessRunner.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

using Result = BoundedProcessRunner::Result;

}  // namespace

namespace BoundedProcessRunner {
static void PrintTo(const Result& result, std::ostream* out) {
    *out << "{out \"" << result.standardOutput.left(200).toStdString() << "\", err \""
         << result.standardError.left(200).toStdString() << "\", status "
         << (result.terminationStatus ? std::to_string(*result.terminationStatus) : std::string("none"))
         << ", timedOut " << result.timedOut << ", cancelled " << result.cancelled << ", started "
         << result.processStarted << ", survivors " << result.survivingDescendantsWereTerminated << ", inspected "
         << result.descendantInspectionComplete << ", forceClosed " << result.outputReadersWereForceClosed
         << ", launchError \"" << result.launchError.value_or(QStringLiteral("none")).toStdString() << "\"}";
}
}  // namespace BoundedProcessRunner

namespace {
using Steady = std::chrono::steady_clock;

Result runScript(const QString& script, double timeout = 20, qint64 cap = 100'000,
                 const EffectCancellationTokenPtr& token = nullptr, const BoundedProcessRunner::Options& options = {}) {
    return BoundedProcessRunner::runBlocking(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, timeout, cap,
                                             std::nullopt, {}, std::nullopt, token, options);
}

QString runnerErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Gone, or a zombie waiting for its new parent to collect it.
bool isAlive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const auto close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

TEST(BoundedProcessRunnerTest, AProgramThatEndsByItselfIsReportedInFullAndTheMainThreadKeepsRunning) {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    const Result result = QCoro::waitFor(BoundedProcessRunner::run(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; echo out; echo err >&2; exit 3")},
        20, 1024, std::nullopt, {}, std::nullopt, nullptr));

    EXPECT_GT(ticks, 5);  // the wait happened off the main thread
    Result expected;
    expected.standardOutput = QStringLiteral("out\n");
    expected.standardError = QStringLiteral("err\n");
    expected.terminationStatus = 3;
    expected.processStarted = true;
    EXPECT_EQ(result, expected);
}

TEST(BoundedProcessRunnerTest, TerminationStatusIsTheExitCodeOrOneHundredTwentyEightPlusTheSignal) {
    const struct {
        const char* script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 255", 255}, {"kill -KILL $$", 137}, {"kill -TERM $$", 143}};
    for (const auto& c : cases) {
        const Result result = runScript(QString::fromLatin1(c.script));
        EXPECT_EQ(result.terminationStatus, c.status) << c.script;
        EXPECT_FALSE(result.timedOut);
        EXPECT_FALSE(result.launchError.has_value());
    }
}

TEST(BoundedProcessRunnerTest, KeepsExactlyTheFirstBytesUpToTheCapWithoutBlockingTheProgram) {
    const struct {
        const char* script;
        qint64 cap;
        QString output;
        QString error;
    } cases[] = {
        {"head -c 2000000 /dev/zero | tr '\\0' a; echo done >&2", 1024, QString(1024, QLatin1Char('a')),
         QStringLiteral("done\n")},
        {"head -c 2000000 /dev/zero | tr '\\0' b >&2", 10, QString(), QString(10, QLatin1Char('b'))},
        // A character cut by the cap becomes one replacement character.
        {"printf 'ab\\303\\251'", 3, QStringLiteral("ab\uFFFD"), QString()},
        {"echo hidden; echo hidden >&2", 0, QString(), QString()},
        {"echo kept", -5, QString(), QString()},
    };
    for (const auto& c : cases) {
        const Result result = runScript(QString::fromLatin1(c.script), 20, c.cap);
        EXPECT_EQ(result.standardOutput, c.output) << c.script;
        EXPECT_EQ(result.standardError, c.error) << c.script;
        EXPECT_EQ(result.terminationStatus, 0) << c.script;
        EXPECT_FALSE(result.outputReadersWereForceClosed);
    }
}

TEST(BoundedProcessRunnerTest, AProgramThatCannotStartIsAnsweredWithTheSystemsErrorText) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notExecutable = folder.filePath(QStringLiteral("script"));
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho hi\n");
    file.close();

    const struct {
        QString executable;
        std::optional<QString> directory;
        int error;
    } cases[] = {
        {QStringLiteral("/nonexistent/program"), std::nullopt, ENOENT},
        {notExecutable, std::nullopt, EACCES},
    };
    for (const auto& c : cases) {
        const Result result =
            BoundedProcessRunner::runBlocking(c.executable, {}, 5, 1024, c.directory, {}, std::nullopt, nullptr);
        Result expected;
        expected.launchError = runnerErrorText(c.error);
        EXPECT_EQ(result, expected) << c.executable.toStdString();
    }
}

TEST(BoundedProcessRunnerTest, AWorkingDirectoryThatCannotBeUsedIsNamedAsSuchAndNothingStarts) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString locked = folder.filePath(QStringLiteral("locked"));
    ASSERT_EQ(::mkdir(QFile::encodeName(locked).constData(), 0), 0);
    const QString marker = folder.filePath(QStringLiteral("ran"));

    const struct {
        QString directory;
        QString error;
        bool rootMayEnter;
    } cases[] = {
        {folder.filePath(QStringLiteral("missing")),
         QStringLiteral("The working directory %1 does not exist.").arg(folder.filePath(QStringLiteral("missing"))),
         false},
        {file, QStringLiteral("The working directory %1 is not a directory.").arg(file), false},
        {locked, QStringLiteral("The working directory %1 cannot be entered: %2.").arg(locked, runnerErrorText(EACCES)),
         true},
    };
    for (const auto& c : cases) {
        if (c.rootMayEnter && ::geteuid() == 0) continue;  // permissions do not bind root
        const Result result = BoundedProcessRunner::runBlocking(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("touch '%1'").arg(marker)}, 5, 1024,
            c.directory, {}, std::nullopt, nullptr);
        Result expected;
        expected.launchError = c.error;
        EXPECT_EQ(result, expected) << c.directory.toStdString();
        EXPECT_FALSE(QFile::exists(marker));
    }
}

TEST(BoundedProcessRunnerTest, RunsInTheGivenDirectoryWithTheGivenArgumentsUntouched) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const Result result = BoundedProcessRunner::runBlocking(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("pwd; printf '[%s]' \"$0\" \"$@\""), QStringLiteral("zero"),
         QStringLiteral("two words"), QStringLiteral("$HOME;*")},
        5, 1024, folder.path(), {}, std::nullopt, nullptr);
    EXPECT_EQ(result.standardOutput, folder.path() + QStringLiteral("\n[zero][two words][$HOME;*]"));
}

TEST(BoundedProcessRunnerTest, TheEnvironmentIsTheBaseWithTheOverridesOnTopSorted) {
    const BoundedProcessRunner::Environment base{{QStringLiteral("ZED"), QStringLiteral("last")},
                                                 {QStringLiteral("B"), QStringLiteral("2")},
                                                 {QStringLiteral("A"), QStringLiteral("1")}};
    const BoundedProcessRunner::Environment overrides{{QStringLiteral("B"), QStringLiteral("3")},
                                                      {QStringLiteral("C"), QStringLiteral("é")}};
    const Result given = BoundedProcessRunner::runBlocking(QStringLiteral("/usr/bin/env"), {}, 5, 4096, std::nullopt,
                                                           overrides, base, nullptr);
    EXPECT_EQ(given.standardOutput, QStringLiteral("A=1\nB=3\nC=é\nZED=last\n"));

    qputenv("QM_RUNNER_PROBE", "inherited");
    const Result own = BoundedProcessRunner::runBlocking(QStringLiteral("/usr/bin/env"), {}, 5, 1'000'000, std::nullopt,
                                                         {}, std::nullopt, nullptr);
    qunsetenv("QM_RUNNER_PROBE");
    EXPECT_TRUE(own.standardOutput.contains(QStringLiteral("\nQM_RUNNER_PROBE=inherited\n")));
}

// As a descriptor left open, without close-on-exec, by whatever started the application.
TEST(BoundedProcessRunnerTest, TheProgramInheritsNoDescriptorBeyondTheStandardThree) {
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int inheritable = ::fcntl(opened, F_DUPFD, 300);
    ::close(opened);
    ASSERT_GE(inheritable, 300);
    ASSERT_EQ(::fcntl(inheritable, F_GETFD) & FD_CLOEXEC, 0);

    const Result result = BoundedProcessRunner::runBlocking(
        QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")}, 5, 4096, std::nullopt, {}, std::nullopt, nullptr);
    ::close(inheritable);

    ASSERT_EQ(result.terminationStatus, 0) << result.standardError.toStdString();
    QStringList beyondStandard = result.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const char* standard : {"0", "1", "2"}) EXPECT_EQ(beyondStandard.removeAll(QLatin1String(standard)), 1);
    EXPECT_FALSE(beyondStandard.contains(QString::number(inheritable)));
    // At most the one ls opens to read the listing.
    EXPECT_LE(beyondStandard.size(), 1) << result.standardOutput.toStdString();
}

// With a pipe as the application's input, a reading program would take the
// application's bytes and then wait on the pipe until its time limit.
TEST(BoundedProcessRunnerTest, StandardInputIsEmptyNotTheApplications) {
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const char text[] = "the application's input\n";
    ASSERT_EQ(::write(input[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    const int savedInput = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    ASSERT_EQ(::dup2(input[0], STDIN_FILENO), STDIN_FILENO);

    const Result result = runScript(QStringLiteral("readlink /proc/self/fd/0; cat"), 5);

    if (savedInput >= 0) {
        ::dup2(savedInput, STDIN_FILENO);
        ::close(savedInput);
    } else {
        ::close(STDIN_FILENO);
    }
    ::close(input[0]);
    ::close(input[1]);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.terminationStatus, 0);
    EXPECT_EQ(result.standardOutput, QStringLiteral("/dev/null\n")) << result.standardOutput.toStdString();
}

TEST(BoundedProcessRunnerTest, TheProgramInheritsNoIgnoredOrBlockedSignal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGTERM, &ignore, &previous);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &block, &previousMask);

    const Result result = BoundedProcessRunner::runBlocking(
        QStringLiteral("/usr/bin/grep"),
        {QStringLiteral("-E"), QStringLiteral("^Sig(Blk|Ign)"), QStringLiteral("/proc/self/status")}, 5, 4096,
        std::nullopt, {}, std::nullopt, nullptr);

    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGTERM, &previous, nullptr);
    const QStringList lines = result.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("SigBlk:\t0000000000000000"));
    // glibc's spawn leaves its two reserved signals (32 and 33) ignored; a glibc
    // program installs its own handlers for them at start.
    constexpr qulonglong kReservedByGlibc = 0x180000000ULL;
    ASSERT_TRUE(lines[1].startsWith(QStringLiteral("SigIgn:\t")));
    EXPECT_EQ(lines[1].mid(8).toULongLong(nullptr, 16) & ~kReservedByGlibc, 0u) << lines[1].toStdString();
}

TEST(BoundedProcessRunnerTest, TheTimeLimitEndsTheProgramWithSigterm) {
    for (const double timeout : {0.2, 0.0, -1.0}) {
        const auto start = Steady::now();
        const Result result = runScript(QStringLiteral("exec sleep 100"), timeout);
        EXPECT_TRUE(result.timedOut) << timeout;
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.terminationStatus, 143);
        EXPECT_LT(secondsSince(start), 1.5);
    }
}

TEST(BoundedProcessRunnerTest, AProgramIgnoringSigtermIsKilledAfterTheKillDelayAndALateCancelChangesNothing) {
    EXPECT_EQ(BoundedProcessRunner::Options{}.killDelay, 2s);

    BoundedProcessRunner::Options options;
    options.killDelay = 800ms;
    auto token = std::make_shared<EffectCancellationToken>();
    std::thread lateCancel([token] {
        std::this_thread::sleep_for(500ms);  // after the time limit has fired
        token->cancel();
    });
    const auto start = Steady::now();
    const Result result = runScript(QStringLiteral("trap '' TERM; sleep 100"), 0.2, 1024, token, options);
    const double elapsed = secondsSince(start);
    lateCancel.join();

    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.terminationStatus, 137);
    EXPECT_GE(elapsed, 1.0);
    // The default delay would end it at 2.2 s at the earliest.
    EXPECT_LT(elapsed, 2.1);
}

TEST(BoundedProcessRunnerTest, CancellingTheTokenStopsTheProgramWithinAFewPollsAndNotBeforeItStarts) {
    auto token = std::make_shared<EffectCancellationToken>();
    std::thread canceller([token] {
        std::this_thread::sleep_for(200ms);
        token->cancel();
    });
    const auto start = Steady::now();
    const Result result = runScript(QStringLiteral("exec sleep 100"), 20, 1024, token);
    canceller.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.terminationStatus, 143);
    EXPECT_LT(secondsSince(start), 3.0);  // far inside the 20 s limit

    // Already cancelled: nothing is started.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString marker = folder.filePath(QStringLiteral("ran"));
    const Result refused = runScript(QStringLiteral("touch '%1'").arg(marker), 20, 1024, token);
    Result expected;
    expected.cancelled = true;
    EXPECT_EQ(refused, expected);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(BoundedProcessRunnerTest, ABackgroundProcessHoldingTheOutputIsKilledAndItsOutputStillReadToTheEnd) {
    const auto start = Steady::now();
    const Result result = runScript(QStringLiteral("sleep 100 & echo $!; echo hi"));
    const QStringList lines = result.standardOutput.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << result.standardOutput.toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("hi"));
    EXPECT_EQ(result.terminationStatus, 0);
    EXPECT_TRUE(result.survivingDescendantsWereTerminated);
    EXPECT_TRUE(result.descendantInspectionComplete);
    EXPECT_FALSE(result.outputReadersWereForceClosed);
    EXPECT_FALSE(isAlive(lines[0].toInt()));
    // In about the script's own time: the group is swept as soon as the script ends,
    // with no wait on the pipe the background process holds.
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST(BoundedProcessRunnerTest, ABackgroundProcessNotHoldingTheOutputIsKilledWithoutWaiting) {
    const auto start = Steady::now();
    const Result result = runScript(QStringLiteral("sleep 100 >/dev/null 2>&1 & echo $!"));
    EXPECT_TRUE(result.survivingDescendantsWereTerminated);
    EXPECT_FALSE(result.outputReadersWereForceClosed);
    EXPECT_FALSE(isAlive(result.standardOutput.trimmed().toInt()));
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST(BoundedProcessRunnerTest, ADescendantThatLeftTheGroupIsNotFoundAndItsPipeIsStopped) {
    const auto start = Steady::now();
    // The script ends only once the background process has its own group, so the
    // sweep cannot meet it before it leaves.
    const Result result = runScript(QStringLiteral(
        "setsid sleep 100 & while [ \"$(cut -d' ' -f5 /proc/$!/stat)\" != $! ]; do sleep 0.01; done; echo $!"));
    const pid_t escaped = result.standardOutput.trimmed().toInt();
    ASSERT_GT(escaped, 0);
    EXPECT_TRUE(isAlive(escaped));
    ::kill(escaped, SIGKILL);

    EXPECT_EQ(result.terminationStatus, 0);
    EXPECT_FALSE(result.survivingDescendantsWereTerminated);
    EXPECT_TRUE(result.outputReadersWereForceClosed);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 5.0);
}

// Started from a terminal, the application has it as its controlling terminal; its
// children must neither reach it nor be stopped by it (an interactive login shell in a
// background group is, and every agent lookup then timed out).
TEST(BoundedProcessRunnerTest, ChildrenOfAnApplicationStartedFromATerminalNeitherReachNorAreStoppedByIt) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << runnerErrorText(errno).toStdString();
    if (pid == 0) {
        ::execl(QM_TEST_PROGRAMS_DIR "/DetachedChildProbe", "DetachedChildProbe", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    QByteArray output;
    const auto deadline = Steady::now() + 30s;
    while (Steady::now() < deadline) {
        pollfd readable{master, POLLIN, 0};
        if (::poll(&readable, 1, 200) <= 0) continue;
        char buffer[512];
        const auto count = ::read(master, buffer, sizeof buffer);
        if (count <= 0) break;  // EIO once the probe and its children have closed the terminal
        output.append(buffer, count);
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const QString text = QString::fromUtf8(output).remove(u'\r');
    EXPECT_TRUE(text.contains(QStringLiteral("terminal no\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("login-shell answered\n"))) << text.toStdString();
}

}  // namespace
}  // namespace qm
