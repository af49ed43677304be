// The private daemons lent to background computer-use agents: started with their bounded
// command line in a private folder, refused before anything exists when they cannot be
// limited, and stopped by the reaper once their agent's session is gone or never came. The
// daemon is the fake daemon program behind a recording script; time is a manual clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stop_token>

#include <QFile>
#include <QFileInfo>

#include "ComputerUse/Driver/BackgroundDriverBench.h"

namespace qm::backgroundcomputerusedriverstests {
namespace {

using test::BackgroundDriverBench;
using test::waitUntil;
using Kind = ComputerUseDriverError::Kind;
using Drivers = BackgroundComputerUseDrivers;

const QStringList kCalculator{QStringLiteral("org.gnome.Calculator")};

int modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return -1;
    return static_cast<int>(status.st_mode & 07777);
}

QString describe(const Drivers::StartOutcome& outcome) {
    return outcome ? QStringLiteral("started") : outcome.error().description();
}

TEST(BackgroundComputerUseDrivers, StartsABoundedDaemonInAPrivateFolderAndStopsIt) {
    BackgroundDriverBench bench;
    const auto started = bench.start(kCalculator);
    ASSERT_TRUE(started) << describe(started).toStdString();
    ASSERT_EQ(bench.runtimeFolders().size(), 1);
    const QString name = bench.runtimeFolders().first();
    const QString folder = bench.runtimeRoot() + u'/' + name;
    EXPECT_TRUE(name.startsWith(QStringLiteral("quillmere-cua-%1-").arg(::getuid())));
    EXPECT_EQ(name, name.toLower());
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder + "/session.yaml"), 0600);
    QFile policy(folder + "/session.yaml");
    ASSERT_TRUE(policy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(policy.readAll().contains("org.gnome.Calculator"));

    const QStringList expected{"serve",
                               "--embedded",
                               "--socket",
                               folder + "/driver.sock",
                               "--pid-file",
                               folder + "/driver.pid",
                               "--host-bundle-id",
                               "com.quillmere.app",
                               "--no-permissions-gate",
                               "--glide-ms",
                               "50",
                               "--dwell-ms",
                               "0",
                               "--permission-mode",
                               "bounded",
                               "--session-policy",
                               folder + "/session.yaml",
                               "--approve-session-policy"};
    EXPECT_EQ(bench.recordedArguments(), expected) << bench.recordedArguments().join(u' ').toStdString();
    EXPECT_EQ(started->driverPath, bench.daemonPath());
    EXPECT_EQ(started->socketPath, folder + "/driver.sock");
    EXPECT_EQ(started->hostAppId, "com.quillmere.app");
    EXPECT_EQ(bench.drivers().socketPaths(), QStringList{started->socketPath});
    EXPECT_TRUE(bench.drivers().reaperArmed());

    const QUuid session = QUuid::createUuid();
    bench.drivers().bindSession(started->socketPath, session);
    EXPECT_EQ(bench.drivers().boundSession(started->socketPath), session);
    const qint64 pid = bench.drivers().processIdentifier(started->socketPath).value_or(0);
    // Unknown paths change nothing.
    bench.drivers().stop(folder + "/other.sock");
    bench.drivers().bindSession(folder + "/other.sock", QUuid::createUuid());
    EXPECT_EQ(bench.drivers().socketPaths().size(), 1);

    bench.drivers().stop(started->socketPath);
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }));
}

TEST(BackgroundComputerUseDrivers, AStartThatCannotBeLimitedLeavesNothing) {
    const QStringList seven{"a.one", "a.two", "a.three", "a.four", "a.five", "a.six", "a.seven"};
    const struct {
        const char* name;
        QStringList identifiers;
        bool trusted;
        bool daemon;
        Kind kind;
        QString description;
    } cases[] = {
        {"seven apps", seven, true, true, Kind::failedToStart,
         "Computer Control could not start. The background task could not be limited to those apps."},
        {"only blanks",
         {" ", ""},
         true,
         true,
         Kind::failedToStart,
         "Computer Control could not start. The background task could not be limited to those apps."},
        {"not trusted", kCalculator, false, true, Kind::permissionMissing,
         "Computer Control needs Accessibility permission."},
        {"no daemon", kCalculator, true, false, Kind::resourceMissing,
         "A bundled Computer Control resource is missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundDriverBench bench;
        bench.trusted = c.trusted;
        if (!c.daemon) bench.removeDaemon();
        const auto started = bench.start(c.identifiers);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, c.kind);
        EXPECT_EQ(started.error().description(), c.description);
        EXPECT_TRUE(bench.runtimeFolders().isEmpty());
        EXPECT_EQ(bench.launches(), 0);
        EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
        EXPECT_FALSE(bench.drivers().reaperArmed());
    }
}

TEST(BackgroundComputerUseDrivers, ADaemonThatExitsBeforeItIsReadyLeavesNoRecordOrFolder) {
    BackgroundDriverBench bench(QStringLiteral("boom"));
    const auto started = bench.start(kCalculator);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Kind::exited);
    EXPECT_EQ(started.error().exitStatus, 1);
    EXPECT_EQ(started.error().detail, QString());
    EXPECT_EQ(bench.launches(), 1);
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_FALSE(bench.drivers().reaperArmed());
}

TEST(BackgroundComputerUseDrivers, ADaemonThatNeverAnswersIsStoppedAtTheDeadline) {
    BackgroundDriverBench bench(QStringLiteral("never-bind"));
    std::optional<Drivers::StartOutcome> outcome;
    auto running = [](Drivers& drivers, std::optional<Drivers::StartOutcome>& into) -> QCoro::Task<void> {
        auto starting = drivers.start(kCalculator);
        into = co_await starting;
    }(bench.drivers(), outcome);
    ASSERT_TRUE(waitUntil([&] {
        bench.clock().advance(std::chrono::milliseconds(500));
        return outcome.has_value();
    }));
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().description(),
              "Computer Control could not start. The background Computer Use driver did not start in time.");
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
    EXPECT_TRUE(bench.foldersSettleAt(0));
}

TEST(BackgroundComputerUseDrivers, ACancelledStartStopsItsDaemonAndRemovesItsFolder) {
    BackgroundDriverBench bench(QStringLiteral("never-bind"));
    std::stop_source stop;
    std::optional<Drivers::StartOutcome> outcome;
    auto running = [](Drivers& drivers, std::stop_token token,
                      std::optional<Drivers::StartOutcome>& into) -> QCoro::Task<void> {
        auto starting = drivers.start(kCalculator, token);
        into = co_await starting;
    }(bench.drivers(), stop.get_token(), outcome);
    ASSERT_TRUE(waitUntil([&] { return bench.launches() == 1 && !bench.runtimeFolders().isEmpty(); }));
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().kind, Kind::cancelled);
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
    EXPECT_TRUE(bench.foldersSettleAt(0));
}

TEST(BackgroundComputerUseDrivers, TheReaperStopsUnclaimedDeadAndOrphanedDaemonsThenEnds) {
    BackgroundDriverBench bench;
    const auto unbound = bench.start(kCalculator);
    const auto alive = bench.start(kCalculator);
    const auto ended = bench.start(kCalculator);
    const auto crashed = bench.start(kCalculator);
    ASSERT_TRUE(unbound && alive && ended && crashed);
    const QUuid living = QUuid::createUuid();
    bench.aliveSessions.insert(living);
    bench.drivers().bindSession(alive->socketPath, living);
    bench.drivers().bindSession(ended->socketPath, QUuid::createUuid());
    bench.drivers().bindSession(crashed->socketPath, living);
    const qint64 crashedPid = bench.drivers().processIdentifier(crashed->socketPath).value_or(0);
    ASSERT_EQ(::kill(pid_t(crashedPid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return ::kill(pid_t(crashedPid), 0) != 0; }));

    // The first pass: a session that ended, and a daemon that died by itself, go; an
    // unbound daemon keeps its grace.
    bench.clock().advance(Drivers::reaperInterval);
    QStringList kept{unbound->socketPath, alive->socketPath};
    kept.sort();
    EXPECT_EQ(bench.drivers().socketPaths(), kept);
    // Past the grace, the unclaimed one goes too.
    bench.clock().advance(Drivers::unboundGrace);
    EXPECT_EQ(bench.drivers().socketPaths(), QStringList{alive->socketPath});
    EXPECT_TRUE(bench.drivers().reaperArmed());

    bench.aliveSessions.clear();
    bench.clock().advance(Drivers::reaperInterval);
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
    EXPECT_FALSE(bench.drivers().reaperArmed());
    EXPECT_TRUE(bench.foldersSettleAt(0));

    // The next start arms a new reaper.
    const auto again = bench.start(kCalculator);
    ASSERT_TRUE(again);
    EXPECT_TRUE(bench.drivers().reaperArmed());
    bench.drivers().stopAll();
    EXPECT_TRUE(bench.drivers().socketPaths().isEmpty());
    EXPECT_FALSE(bench.drivers().reaperArmed());
    EXPECT_TRUE(bench.foldersSettleAt(0));
}

}  // namespace
}  // namespace qm::backgroundcomputerusedriverstests
