#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>

#include "ComputerUse/Runtime/ComputerUseDriverSupport.h"

namespace qm::computerusedriverstarttests {
namespace {

using test::DriverBench;
using Kind = ComputerUseDriver::State::Kind;

const QString kEditor = QStringLiteral("org.example.Editor");

int modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return -1;
    return static_cast<int>(status.st_mode & 07777);
}

TEST(ComputerUseDriverStart, LaunchesTheDaemonWithItsCommandLineInAPrivateFolder) {
    DriverBench bench;
    const auto started = bench.start(kEditor, 4242);
    ASSERT_TRUE(started) << started.error().description().toStdString();
    EXPECT_EQ(bench.driver().state().kind, Kind::ready);
    ASSERT_EQ(bench.runtimeFolders().size(), 1);
    const QString folder = bench.runtimeRoot() + u'/' + bench.runtimeFolders().first();
    EXPECT_TRUE(bench.runtimeFolders().first().startsWith(QStringLiteral("quillmere-cua-%1-").arg(::getuid())));
    EXPECT_EQ(bench.runtimeFolders().first(), bench.runtimeFolders().first().toLower());
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder + "/session.yaml"), 0600);
    const QStringList expected{"serve",
                               "--embedded",
                               "--socket",
                               folder + "/driver.sock",
                               "--pid-file",
                               folder + "/driver.pid",
                               "--host-bundle-id",
                               "com.quillmere.app.debug",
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
    EXPECT_EQ(bench.driver().activeSocketPath(), folder + "/driver.sock");

    const qint64 daemon = bench.driver().activeDaemonProcessIdentifier().value_or(0);
    ASSERT_GT(daemon, 0);
    bench.driver().stop();
    EXPECT_EQ(bench.driver().state().kind, Kind::stopped);
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_TRUE(test::waitUntil([&] { return test::processGone(daemon); })) << "the stop ends the daemon";
}

TEST(ComputerUseDriverStart, ADaemonThatDiesBeforeItIsReadySaysWhyWithoutNamingItself) {
    DriverBench bench(QStringLiteral("boom"));
    const auto outcome = bench.start(kEditor, 4242);
    ASSERT_FALSE(outcome);
    const QString text = QStringLiteral("Computer Control stopped unexpectedly (1). local control service: boom");
    EXPECT_EQ(outcome.error().description(), text);
    EXPECT_EQ(bench.driver().state(), (ComputerUseDriver::State{Kind::failed, text}));
    EXPECT_EQ(bench.driver().lastError(), text);
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_FALSE(bench.driver().activeSocketPath());
}

TEST(ComputerUseDriverStart, ASilentDaemonIsGivenUpAfterEightSecondsOnTheClock) {
    DriverBench bench(QStringLiteral("never-bind"));
    std::optional<ComputerUseDriver::StartOutcome> outcome;
    auto running = [](ComputerUseDriver& driver,
                      std::optional<ComputerUseDriver::StartOutcome>& into) -> QCoro::Task<void> {
        auto starting = driver.start(DriverBench::request(kEditor, 4242), {});
        into = co_await starting;
    }(bench.driver(), outcome);
    EXPECT_EQ(bench.driver().state().kind, Kind::starting);
    bench.clock().advance(std::chrono::milliseconds(7900));
    EXPECT_FALSE(outcome);
    bench.clock().advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    const QString text = QStringLiteral("Computer Control could not start. The private socket was not ready in time.");
    EXPECT_EQ(outcome->error().description(), text);
    EXPECT_EQ(bench.driver().lastError(), text);
    EXPECT_TRUE(bench.foldersSettleAt(0));
}

TEST(ComputerUseDriverStart, OverlappingStartsForOneTargetShareOneLaunch) {
    DriverBench bench;
    std::optional<ComputerUseDriver::StartOutcome> first;
    std::optional<ComputerUseDriver::StartOutcome> second;
    const auto run = [](ComputerUseDriver& driver,
                        std::optional<ComputerUseDriver::StartOutcome>& into) -> QCoro::Task<void> {
        auto starting = driver.start(DriverBench::request(kEditor, 4242), {});
        into = co_await starting;
    };
    auto one = run(bench.driver(), first);
    auto two = run(bench.driver(), second);
    bench.pumpUntil([&] { return first && second; });
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
    EXPECT_EQ(bench.launches(), 1);
}

TEST(ComputerUseDriverStart, AStartForAnotherTargetWaitsThenParksTheFirst) {
    DriverBench bench;
    std::optional<ComputerUseDriver::StartOutcome> first;
    std::optional<ComputerUseDriver::StartOutcome> second;
    auto one = [](ComputerUseDriver& driver,
                  std::optional<ComputerUseDriver::StartOutcome>& into) -> QCoro::Task<void> {
        auto starting = driver.start(DriverBench::request(kEditor, 4242), {});
        into = co_await starting;
    }(bench.driver(), first);
    auto two = [](ComputerUseDriver& driver,
                  std::optional<ComputerUseDriver::StartOutcome>& into) -> QCoro::Task<void> {
        auto starting = driver.start(DriverBench::request(QStringLiteral("org.example.Viewer"), 4343), {});
        into = co_await starting;
    }(bench.driver(), second);
    EXPECT_TRUE(bench.foldersSettleAt(1)) << "the second start waits for the first";
    bench.pumpUntil([&] { return first && second; });
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
    EXPECT_EQ(bench.launches(), 2);
    EXPECT_EQ(bench.driver().parkedSessionCount(), 1);
    EXPECT_TRUE(bench.driver().sessionSocket({kEditor, "Editor", 4242}));
    EXPECT_EQ(bench.driver().sessionSocket({"org.example.Viewer", "Viewer", 4343}), bench.driver().activeSocketPath());
    bench.driver().stop();
    EXPECT_EQ(bench.driver().parkedSessionCount(), 0);
    EXPECT_TRUE(bench.foldersSettleAt(0)) << bench.runtimeFolders().join(u' ').toStdString();
}

TEST(ComputerUseDriverStart, AStopDuringAStartCancelsItAndLeavesNothingRunning) {
    DriverBench bench(QStringLiteral("never-bind"));
    std::optional<ComputerUseDriver::StartOutcome> outcome;
    auto running = [](ComputerUseDriver& driver,
                      std::optional<ComputerUseDriver::StartOutcome>& into) -> QCoro::Task<void> {
        auto starting = driver.start(DriverBench::request(kEditor, 4242), {});
        into = co_await starting;
    }(bench.driver(), outcome);
    bench.driver().stop();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().isCancellation());
    EXPECT_EQ(bench.driver().state().kind, Kind::stopped);
    EXPECT_FALSE(bench.driver().lastError());
    EXPECT_FALSE(bench.driver().activeSocketPath());
    EXPECT_TRUE(bench.foldersSettleAt(0));
}

TEST(ComputerUseDriverStart, RefusesWhatItCannotStartSafely) {
    {
        DriverBench bench;
        auto refused = QCoro::waitFor(bench.driver().start({false, false, false, kEditor, 4242}, {}));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().description(), "Computer Control needs Accessibility permission.");
        EXPECT_EQ(bench.driver().state().kind, Kind::failed);
    }
    {
        DriverBench bench;
        QFile::remove(bench.root() + "/app/libexec/quillmere/cua-driver");
        const auto missing = bench.start(kEditor, 4242);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().description(), "A bundled Computer Control resource is missing.");
        EXPECT_EQ(bench.driver().lastError(), "A bundled Computer Control resource is missing.");
    }
    {
        DriverBench bench;
        QFile::remove(bench.root() + "/app/share/quillmere/ComputerControlPolicy.yaml");
        EXPECT_EQ(bench.start(kEditor, 4242).error().kind, ComputerUseDriverError::Kind::resourceMissing);
        EXPECT_EQ(bench.launches(), 0);
    }
    {
        ComputerUseDriver bare;
        const auto outcome = QCoro::waitFor(bare.start(DriverBench::request(kEditor, 4242), {}));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().description(), "A bundled Computer Control resource is missing.");
    }
}

TEST(ComputerUseDriverStart, ASocketPathPastOneHundredAndThreeBytesIsRefused) {
    // root + "/quillmere-cua-<uid>-<36>/driver.sock" made 103 and then 104 bytes long.
    const QString fixed = QStringLiteral("/quillmere-cua-%1-%2/driver.sock").arg(::getuid()).arg(QString(36, u'x'));
    QTemporaryDir base;
    for (const qsizetype total : {qsizetype(103), qsizetype(104)}) {
        SCOPED_TRACE(total);
        QString root = base.path() + u'/';
        root += QString(total - fixed.size() - root.size(), u'r');
        ASSERT_EQ(root.size() + fixed.size(), total);
        DriverBench bench({}, root);
        const auto outcome = bench.start(kEditor, 4242);
        if (total == 103) {
            EXPECT_TRUE(outcome) << outcome.error().description().toStdString();
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().description(),
                      "Computer Control could not start. The private socket path is too long for this system.");
            EXPECT_TRUE(bench.foldersSettleAt(0));
        }
        bench.driver().stop();
    }
}

}  // namespace
}  // namespace qm::computerusedriverstarttests
