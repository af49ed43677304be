// The lifeline with real processes: stand-in daemons are copies of small system programs
// named "cua-driver", so that their command name is a daemon's.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ComputerUse/Runtime/CuaDriverLifeline.h"
#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "Core/Execution/ProcessSpawn.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Starts a child with standard input and output on the null device (or output on
// `output`); its pid, or -1.
pid_t startChild(const QString& path, const QStringList& arguments, int output = -1) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ProcessSpawn::Request request;
    request.path = QFile::encodeName(path);
    request.arguments = arguments;
    request.environment = ProcessSpawn::renderEnvironment(std::nullopt, {});
    request.input = null;
    request.output = output >= 0 ? output : null;
    request.error = null;
    pid_t pid = -1;
    const int failed = ProcessSpawn::spawn(request, pid);
    ::close(null);
    return failed == 0 ? pid : -1;
}

// The child's wait status once it ended within `limit`; none while it still runs.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool ended(pid_t pid) { return !CuaDriverProcesses::liveProcess(pid).has_value(); }

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CuaDriverLifelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        QDir().mkpath(m_folder.filePath(QStringLiteral("libexec/quillmere")));
        QDir().mkpath(m_folder.filePath(QStringLiteral("stubborn")));
        ASSERT_TRUE(copyProgram(QStringLiteral("/bin/sleep"), quietDaemon()));
        ASSERT_TRUE(copyProgram(QStringLiteral("/bin/sh"), stubbornDaemon()));
    }

    static bool copyProgram(const QString& from, const QString& to) {
        return QFile::copy(from, to) &&
               QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Ends on SIGTERM.
    QString quietDaemon() const { return m_folder.filePath(QStringLiteral("libexec/quillmere/cua-driver")); }
    // Writes "up" to `marker` once its trap is set, then notes each SIGTERM there and goes on.
    QString stubbornDaemon() const { return m_folder.filePath(QStringLiteral("stubborn/cua-driver")); }
    pid_t startStubborn(const QString& marker) const {
        return startChild(stubbornDaemon(), {QStringLiteral("-c"),
                                             QStringLiteral("trap 'echo term >> \"$0\"' TERM; echo up >> \"$0\"; "
                                                            "while :; do sleep 0.1; done"),
                                             marker});
    }

    // A shell stand-in that writes whatever the lifeline sends it to `record`.
    QString recordingShell(const QString& record) const {
        const QString path = m_folder.filePath(QStringLiteral("recording-shell"));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec cat > '" + QFile::encodeName(record) + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QTemporaryDir m_folder;
};

// The application killed outright: its watchdog stops the registered daemons, and only them.
TEST_F(CuaDriverLifelineTest, DaemonsDieWithAKilledApplicationAndOthersLive) {
    const QString marker = m_folder.filePath(QStringLiteral("terms"));
    const pid_t quiet = startChild(quietDaemon(), {QStringLiteral("30")});
    const pid_t stubborn = startStubborn(marker);
    const pid_t bystander = startChild(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_GT(quiet, 0);
    ASSERT_GT(stubborn, 0);
    ASSERT_GT(bystander, 0);

    int lines[2];
    ASSERT_EQ(::pipe2(lines, O_CLOEXEC), 0);
    const pid_t holder =
        startChild(QStringLiteral(QM_TEST_PROGRAMS_DIR "/CuaLifelineHolder"),
                   {QString::number(quiet), QString::number(stubborn), QString::number(bystander)}, lines[1]);
    ::close(lines[1]);
    ASSERT_GT(holder, 0);
    QByteArray said;
    pollfd readable{lines[0], POLLIN, 0};
    char buffer[64];
    while (!said.contains('\n') && ::poll(&readable, 1, 10'000) > 0) {
        const ssize_t got = ::read(lines[0], buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, got);
    }
    ::close(lines[0]);
    ASSERT_EQ(said, QByteArray("ready\n"));
    ASSERT_TRUE(waitUntil([&] { return fileText(marker) == "up\n"; }, 5s));

    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(holder, SIGKILL);
    ASSERT_TRUE(waitForExit(holder, 5s).has_value());

    // The limits are hang guards: the watchdog's own polls stretch on a busy machine.
    const std::optional<int> quietEnd = waitForExit(quiet, 30s);
    ASSERT_TRUE(quietEnd.has_value());
    EXPECT_TRUE(WIFSIGNALED(*quietEnd) && WTERMSIG(*quietEnd) == SIGTERM);
    const std::optional<int> stubbornEnd = waitForExit(stubborn, 30s);
    if (!stubbornEnd) stopChild(stubborn);
    ASSERT_TRUE(stubbornEnd.has_value()) << "the watchdog never killed a daemon that ignored SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(*stubbornEnd) && WTERMSIG(*stubbornEnd) == SIGKILL);
    // SIGTERM came first, and SIGKILL only after the watchdog's 20 polls of at least 0.1 s.
    EXPECT_TRUE(fileText(marker).startsWith("up\nterm\n")) << fileText(marker).constData();
    EXPECT_GE(std::chrono::steady_clock::now() - killedAt, 2s);

    EXPECT_FALSE(waitForExit(bystander, 0ms).has_value()) << "a process that is no daemon was signalled";
    stopChild(bystander);
}

TEST_F(CuaDriverLifelineTest, TheWatchdogIsToldEveryRegistrationAndRemoval) {
    const QString record = m_folder.filePath(QStringLiteral("watchdog-input"));
    {
        CuaDriverLifeline lifeline(recordingShell(record));
        EXPECT_FALSE(lifeline.registerProcess(0));
        EXPECT_FALSE(lifeline.registerProcess(-5));
        lifeline.unregisterProcess(0);
        EXPECT_TRUE(lifeline.registerProcess(501));
        lifeline.unregisterProcess(777);
        lifeline.unregisterProcess(501);
    }
    // A watchdog started late would have been fed nothing; this one heard 501 from its
    // start-up feed and from the registration, then its removal.
    EXPECT_TRUE(waitUntil([&] { return fileText(record) == "+501\n+501\n-501\n"; }, 5s))
        << fileText(record).constData();
}

// The watchdog's processes among this one's children.
QList<pid_t> watchdogsNamed(const QString& command) {
    QList<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        bool numeric = false;
        const pid_t pid = QByteArray(entry->d_name).toInt(&numeric);
        if (!numeric) continue;
        const auto process = CuaDriverProcesses::liveProcess(pid);
        if (process && process->parentProcessIdentifier == ::getpid() && process->commandName == command)
            found.append(pid);
    }
    if (proc) ::closedir(proc);
    return found;
}

TEST_F(CuaDriverLifelineTest, AWatchdogThatDiesIsRestartedOnceWithinTenSeconds) {
    const QString shell = m_folder.filePath(QStringLiteral("qm-watchdog"));
    ASSERT_TRUE(copyProgram(QStringLiteral("/bin/zsh"), shell));
    const pid_t bystander = startChild(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    {
        CuaDriverLifeline lifeline(shell);
        ASSERT_TRUE(lifeline.registerProcess(bystander));
        QList<pid_t> running = watchdogsNamed(QStringLiteral("qm-watchdog"));
        ASSERT_EQ(running.size(), 1);
        const pid_t first = running.first();

        ::kill(first, SIGKILL);
        ASSERT_TRUE(waitUntil(
            [&] {
                running = watchdogsNamed(QStringLiteral("qm-watchdog"));
                return running.size() == 1 && running.first() != first;
            },
            5s));
        const pid_t second = running.first();

        ::kill(second, SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return ended(second); }, 5s));
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(watchdogsNamed(QStringLiteral("qm-watchdog")).isEmpty()) << "restarted twice within 10 s";

        EXPECT_TRUE(lifeline.registerProcess(bystander));
        EXPECT_EQ(watchdogsNamed(QStringLiteral("qm-watchdog")).size(), 1);
    }
    EXPECT_FALSE(waitForExit(bystander, 0ms).has_value());
    stopChild(bystander);
}

TEST_F(CuaDriverLifelineTest, TerminateKillsADaemonThatIgnoresSigtermAfterTheGrace) {
    const QString record = m_folder.filePath(QStringLiteral("watchdog-input"));
    const QString marker = m_folder.filePath(QStringLiteral("terms"));
    const pid_t stubborn = startStubborn(marker);
    ASSERT_GT(stubborn, 0);
    ASSERT_TRUE(waitUntil([&] { return fileText(marker) == "up\n"; }, 5s));
    CategoryLog log("com.quillmere.app.computer-control");
    CuaDriverLifeline lifeline(recordingShell(record));
    ASSERT_TRUE(lifeline.registerProcess(stubborn));

    const auto asked = std::chrono::steady_clock::now();
    lifeline.terminate(stubborn, 300ms);
    const std::optional<int> end = waitForExit(stubborn, 30s);
    if (!end) stopChild(stubborn);
    ASSERT_TRUE(end.has_value()) << "never killed";
    EXPECT_TRUE(WIFSIGNALED(*end) && WTERMSIG(*end) == SIGKILL);
    EXPECT_TRUE(fileText(marker).startsWith("up\nterm\n")) << fileText(marker).constData();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
    const QByteArray removal = "-" + QByteArray::number(stubborn) + "\n";
    // The removal follows the log line.
    ASSERT_TRUE(waitUntil([&] { return fileText(record).endsWith(removal); }, 5s));
    EXPECT_TRUE(log.messages().contains(
        QStringLiteral("Computer Control killed driver %1 after it ignored SIGTERM").arg(stubborn)));
}

// A grace no test outlasts: terminate has returned, the daemon has its SIGTERM and still
// runs, so nothing waited for the grace. Called on a thread of its own, a terminate that
// waits fails the test instead of hanging it; killing the daemon ends such a wait.
TEST_F(CuaDriverLifelineTest, TerminateReturnsBeforeTheGraceEnds) {
    const QString record = m_folder.filePath(QStringLiteral("watchdog-input"));
    const QString marker = m_folder.filePath(QStringLiteral("terms"));
    const pid_t stubborn = startStubborn(marker);
    ASSERT_GT(stubborn, 0);
    ASSERT_TRUE(waitUntil([&] { return fileText(marker) == "up\n"; }, 5s));
    CategoryLog log("com.quillmere.app.computer-control");
    CuaDriverLifeline lifeline(recordingShell(record));
    ASSERT_TRUE(lifeline.registerProcess(stubborn));

    auto returned = std::async(std::launch::async, [&] { lifeline.terminate(stubborn, 1h); });
    const bool returnedFirst = returned.wait_for(30s) == std::future_status::ready;
    const bool stillRunning = !waitForExit(stubborn, 0ms).has_value();
    if (!returnedFirst) ::kill(stubborn, SIGKILL);
    returned.wait();
    EXPECT_TRUE(returnedFirst) << "terminate waited for the grace";
    EXPECT_TRUE(stillRunning) << "killed before the grace ended";
    EXPECT_TRUE(waitUntil([&] { return fileText(marker) == "up\nterm\n"; }, 30s)) << fileText(marker).constData();

    // A daemon that ends within its grace is unregistered, and no kill is reported.
    ::kill(stubborn, SIGKILL);
    const std::optional<int> end = waitForExit(stubborn, 30s);
    ASSERT_TRUE(end.has_value());
    const QByteArray removal = "-" + QByteArray::number(stubborn) + "\n";
    EXPECT_TRUE(waitUntil([&] { return fileText(record).endsWith(removal); }, 30s)) << fileText(record).constData();
    EXPECT_FALSE(log.messages().contains(
        QStringLiteral("Computer Control killed driver %1 after it ignored SIGTERM").arg(stubborn)));
}

TEST_F(CuaDriverLifelineTest, TerminateOnAProcessThatEndedOnlyUnregistersIt) {
    const QString record = m_folder.filePath(QStringLiteral("watchdog-input"));
    CuaDriverLifeline lifeline(recordingShell(record));
    const pid_t done = startChild(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(lifeline.registerProcess(done));
    ASSERT_TRUE(waitUntil([&] { return ended(done); }, 5s));
    lifeline.terminate(done, 10s);
    // At once, not after the grace.
    const QByteArray removal = "-" + QByteArray::number(done) + "\n";
    EXPECT_TRUE(waitUntil([&] { return fileText(record).endsWith(removal); }, 2s));
    int status = 0;
    EXPECT_EQ(::waitpid(done, &status, 0), done) << "the owner reaps its own child";
}

TEST_F(CuaDriverLifelineTest, PidFilesHoldOneDecimalNumber) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<pid_t> expected;
    };
    const QList<Case> cases = {
        {"spaced", " 1234\n", 1234},
        {"signed", "+7", 7},
        {"negative", "-5", -5},
        {"letters", "12a", std::nullopt},
        {"empty", "", std::nullopt},
        {"blank", " \n\t", std::nullopt},
        {"overflow", "2147483648", std::nullopt},
        {"sign alone", "+", std::nullopt},
        {"over 32 bytes", QByteArray(30, ' ') + "123", std::nullopt},
        {"exactly 32 bytes", QByteArray(29, ' ') + "123", 123},
    };
    const QString path = m_folder.filePath(QStringLiteral("driver.pid"));
    for (const Case& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(CuaDriverLifeline::readRecordedPID(path), c.expected) << c.name;
    }
    const QString link = m_folder.filePath(QStringLiteral("linked.pid"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_EQ(CuaDriverLifeline::readRecordedPID(link), std::nullopt) << "a link";
    EXPECT_EQ(CuaDriverLifeline::readRecordedPID(m_folder.path()), std::nullopt) << "a folder";
    EXPECT_EQ(CuaDriverLifeline::readRecordedPID(m_folder.filePath(QStringLiteral("none"))), std::nullopt);
}

class CuaDriverSweepTest : public CuaDriverLifelineTest {
protected:
    QString root() const { return m_folder.filePath(QStringLiteral("runtime")); }
    QString runtimeFolder(const QString& suffix, uid_t uid = ::geteuid()) const {
        return root() + QStringLiteral("/quillmere-cua-%1-%2").arg(uid).arg(suffix);
    }
    // A daemon folder, with a pid file when `pid` is given, dated `secondsAgo`.
    QString makeFolder(const QString& suffix, std::optional<pid_t> pid, qint64 secondsAgo = 0, mode_t mode = 0700,
                       uid_t uid = ::geteuid()) const {
        const QString folder = runtimeFolder(suffix, uid);
        EXPECT_TRUE(QDir().mkpath(folder));
        if (pid) {
            QFile file(folder + QStringLiteral("/driver.pid"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::number(*pid) + "\n");
        }
        const QByteArray path = QFile::encodeName(folder);
        EXPECT_EQ(::chmod(path.constData(), mode), 0);
        const timespec dated[2] = {{::time(nullptr) - secondsAgo, 0}, {::time(nullptr) - secondsAgo, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.constData(), dated, AT_SYMLINK_NOFOLLOW), 0);
        return folder;
    }
};

TEST_F(CuaDriverSweepTest, StaleFoldersGoAndOrphanedDaemonsAreStopped) {
    const pid_t sleeper = startChild(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    const pid_t ownDaemon = startChild(quietDaemon(), {QStringLiteral("30")});
    const pid_t gone = startChild(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(waitForExit(gone, 5s).has_value());
    // An orphan: its starting shell exits at once.
    int lines[2];
    ASSERT_EQ(::pipe2(lines, O_CLOEXEC), 0);
    const pid_t starter = startChild(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("\"$0\" 30 >/dev/null 2>&1 </dev/null & echo $!"), quietDaemon()},
        lines[1]);
    ::close(lines[1]);
    ASSERT_TRUE(waitForExit(starter, 5s).has_value());
    QFile orphanLine;
    ASSERT_TRUE(orphanLine.open(lines[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const pid_t orphan = orphanLine.readAll().trimmed().toInt();
    ASSERT_GT(orphan, 0);

    const QString wrongMode = makeFolder(QStringLiteral("mode"), std::nullopt, 600, 0755);
    const QString otherUser = makeFolder(QStringLiteral("other"), std::nullopt, 600, 0700, ::geteuid() + 1);
    const QString fresh = makeFolder(QStringLiteral("fresh"), std::nullopt, 60);
    const QString old = makeFolder(QStringLiteral("old"), std::nullopt, 300);
    const QString dead = makeFolder(QStringLiteral("dead"), gone);
    const QString notDaemon = makeFolder(QStringLiteral("sleeper"), sleeper);
    const QString running = makeFolder(QStringLiteral("running"), ownDaemon);
    const QString orphaned = makeFolder(QStringLiteral("orphan"), orphan);
    // A link to an old, unclaimed folder elsewhere: neither is touched.
    const QString elsewhere = root() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(elsewhere, runtimeFolder(QStringLiteral("link"))));

    CategoryLog log("com.quillmere.app.computer-control");
    const auto result =
        CuaDriverLifeline::sweepStaleRuntimes(root(), ::geteuid(), QDateTime::currentDateTimeUtc(), 500ms);

    EXPECT_EQ(result.processesTerminated, 1);
    EXPECT_EQ(result.foldersRemoved, 4);
    for (const QString& kept : {wrongMode, otherUser, fresh, running, elsewhere, runtimeFolder(QStringLiteral("link"))})
        EXPECT_TRUE(QFileInfo(kept).isDir()) << qPrintable(kept);
    for (const QString& removed : {old, dead, notDaemon, orphaned})
        EXPECT_FALSE(QFileInfo::exists(removed)) << qPrintable(removed);
    EXPECT_TRUE(waitUntil([&] { return ended(orphan); }, 2s));
    EXPECT_FALSE(waitForExit(sleeper, 0ms).has_value());
    EXPECT_FALSE(waitForExit(ownDaemon, 0ms).has_value()) << "a daemon whose application runs was stopped";
    EXPECT_TRUE(log.messages().contains(QStringLiteral(
        "Computer Control stopped 1 orphaned drivers (0 needed SIGKILL) and removed 4 runtime directories")));
    stopChild(sleeper);
    stopChild(ownDaemon);
}

TEST_F(CuaDriverSweepTest, AnOrphanedDaemonOfAConfiguredPathIsKnownAndAFolderOfAnotherOwnerIsLeft) {
    const QString configured = m_folder.filePath(QStringLiteral("driver-build/cua-driver"));
    QDir().mkpath(QFileInfo(configured).path());
    ASSERT_TRUE(copyProgram(QStringLiteral("/bin/sleep"), configured));
    int lines[2];
    ASSERT_EQ(::pipe2(lines, O_CLOEXEC), 0);
    const pid_t starter = startChild(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("\"$0\" 30 >/dev/null 2>&1 </dev/null & echo $!"), configured}, lines[1]);
    ::close(lines[1]);
    ASSERT_TRUE(waitForExit(starter, 5s).has_value());
    QFile orphanLine;
    ASSERT_TRUE(orphanLine.open(lines[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const pid_t orphan = orphanLine.readAll().trimmed().toInt();
    ASSERT_GT(orphan, 0);
    const QString unknown = makeFolder(QStringLiteral("unknown"), orphan);
    // Not known without the configured path: the folder goes, the process stays.
    auto result = CuaDriverLifeline::sweepStaleRuntimes(root(), ::geteuid(), QDateTime::currentDateTimeUtc(), 500ms);
    EXPECT_EQ(result.processesTerminated, 0);
    EXPECT_EQ(result.foldersRemoved, 1);
    EXPECT_FALSE(ended(orphan));

    makeFolder(QStringLiteral("known"), orphan);
    if (::geteuid() == 0) {
        const QString foreign = makeFolder(QStringLiteral("foreign"), std::nullopt, 600);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    result =
        CuaDriverLifeline::sweepStaleRuntimes(root(), ::geteuid(), QDateTime::currentDateTimeUtc(), 500ms, configured);
    EXPECT_EQ(result.processesTerminated, 1);
    EXPECT_EQ(result.foldersRemoved, 1);
    EXPECT_TRUE(waitUntil([&] { return ended(orphan); }, 2s));
    if (::geteuid() == 0) {
        EXPECT_TRUE(QFileInfo(runtimeFolder(QStringLiteral("foreign"))).isDir());
    }
    if (!ended(orphan)) ::kill(orphan, SIGKILL);
}

TEST(CuaRuntimeFolderTest, AFolderGoesWithItsFilesAndSubfoldersButALinkedFileStays) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("quillmere-cua-0-x");
    ASSERT_TRUE(QDir().mkpath(folder + "/shots"));
    for (const QString& name : {QStringLiteral("driver.pid"), QStringLiteral("shots/window-1.png")}) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile outside(root.filePath("keep.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    ASSERT_TRUE(QFile::link(outside.fileName(), folder + "/driver.sock"));

    EXPECT_TRUE(CuaDriverProcesses::removeRuntimeFolder(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(outside.fileName()));
    // A folder already gone counts as removed.
    EXPECT_TRUE(CuaDriverProcesses::removeRuntimeFolder(folder));
}

TEST_F(CuaDriverSweepTest, ARootThatCannotBeListedSweepsNothingAndSaysNothing) {
    CategoryLog log("com.quillmere.app.computer-control");
    const auto result = CuaDriverLifeline::sweepStaleRuntimes(m_folder.filePath(QStringLiteral("missing")), ::geteuid(),
                                                              QDateTime::currentDateTimeUtc(), 500ms);
    EXPECT_EQ(result.processesTerminated, 0);
    EXPECT_EQ(result.foldersRemoved, 0);
    EXPECT_TRUE(log.messages().isEmpty());
}

}  // namespace
}  // namespace qm::test
