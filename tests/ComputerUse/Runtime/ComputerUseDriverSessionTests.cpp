#include <gtest/gtest.h>

#include <QJsonDocument>

#include "ComputerUse/Runtime/ComputerUseDriverSupport.h"

namespace qm::computerusedriversessiontests {
namespace {

using namespace std::chrono_literals;
using test::DriverBench;
using Kind = ComputerUseDriver::State::Kind;

const QString kEditor = QStringLiteral("org.example.Editor");

QString bundleNumber(int index) { return QStringLiteral("org.example.App%1").arg(index); }

TEST(ComputerUseDriverSessions, AFreshSessionIsReusedAndAnIdleOneRetired) {
    DriverBench bench;
    ASSERT_TRUE(bench.start(kEditor, 4242));
    const auto socket = bench.driver().activeSocketPath();
    bench.clock().advance(599s);
    EXPECT_TRUE(bench.driver().sessionIsFresh(socket));
    ASSERT_TRUE(bench.start(kEditor, 4242));
    EXPECT_EQ(bench.launches(), 1) << "reused without a launch";
    test::CategoryLog log("com.quillmere.app.computer-control");
    bench.clock().advance(599s);
    EXPECT_EQ(bench.driver().state().kind, Kind::ready) << "the reuse counted as use";
    bench.clock().advance(2s);
    EXPECT_EQ(bench.driver().state().kind, Kind::stopped) << "idle for 600 s";
    EXPECT_TRUE(log.messages().contains("Computer Control retired the idle active driver"));
    EXPECT_FALSE(bench.driver().sessionIsFresh(socket));
    ASSERT_TRUE(bench.start(kEditor, 4242));
    EXPECT_EQ(bench.launches(), 2);
    EXPECT_NE(bench.driver().activeSocketPath(), socket);
    EXPECT_TRUE(bench.foldersSettleAt(1)) << "the retired session's folder went with it";
}

TEST(ComputerUseDriverSessions, ParkingAFourthDisposesTheOneParkedEarliest) {
    DriverBench bench;
    for (int index = 1; index <= 4; ++index) {
        ASSERT_TRUE(bench.start(bundleNumber(index), 5000 + index));
        bench.clock().advance(10s);
    }
    EXPECT_EQ(bench.driver().parkedSessionCount(), 3);
    // The first parked is used again most recently, yet it was parked earliest.
    ASSERT_TRUE(bench.start(bundleNumber(1), 5001));
    EXPECT_EQ(bench.launches(), 4) << "a parked session is adopted without a launch";
    ASSERT_TRUE(bench.start(bundleNumber(5), 5005));
    EXPECT_EQ(bench.driver().parkedSessionCount(), 3);
    EXPECT_FALSE(bench.driver().sessionSocket({bundleNumber(2), "", 5002})) << "parked earliest";
    EXPECT_TRUE(bench.driver().sessionSocket({bundleNumber(1), "", 5001}));
    EXPECT_TRUE(bench.foldersSettleAt(4));
    bench.driver().stop();
}

TEST(ComputerUseDriverSessions, TheSweepRetiresIdleActiveAndParkedSessions) {
    DriverBench bench;
    ASSERT_TRUE(bench.start(bundleNumber(1), 5001));
    ASSERT_TRUE(bench.start(bundleNumber(2), 5002));
    ASSERT_EQ(bench.driver().parkedSessionCount(), 1);
    bench.clock().advance(241s);
    EXPECT_EQ(bench.driver().parkedSessionCount(), 0) << "parked 240 s ago";
    EXPECT_EQ(bench.driver().state().kind, Kind::ready);
    EXPECT_TRUE(bench.foldersSettleAt(1));
    bench.clock().advance(360s);
    EXPECT_EQ(bench.driver().state().kind, Kind::stopped) << "idle for 600 s";
    EXPECT_TRUE(bench.foldersSettleAt(0));
    EXPECT_EQ(bench.clock().pendingTimers(), 0u) << "with nothing left, no sweep is armed";
}

TEST(ComputerUseDriverSessions, PrewarmingStartsOnlyForAnUnservedTrustedApplication) {
    struct Case {
        const char* name;
        QString bundle;
        qint64 pid;
        bool trusted;
        int launches;
    };
    const std::vector<Case> cases{
        {"an ordinary app", kEditor, 4242, true, 1},
        {"no process", kEditor, 0, true, 0},
        {"no accessibility", kEditor, 4242, false, 0},
        {"a terminal", QStringLiteral("org.gnome.Terminal"), 4242, true, 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        DriverBench bench;
        bench.permissions().accessibilityTrusted = item.trusted;
        bench.driver().prewarm(item.bundle, item.pid);
        if (item.launches) {
            bench.pumpUntil([&] { return bench.driver().state().kind == Kind::ready; });
        } else {
            test::waitUntil([] { return false; }, 50ms);
            EXPECT_TRUE(bench.runtimeFolders().isEmpty());
        }
        EXPECT_EQ(bench.launches(), item.launches);
        if (item.launches) {
            EXPECT_EQ(bench.desktop().manualAccessibilityRequests(), QList<qint64>{item.pid});
            bench.driver().prewarm(item.bundle, item.pid);
            test::waitUntil([] { return false; }, 50ms);
            EXPECT_EQ(bench.launches(), 1) << "already warm";
        }
        bench.driver().stop();
    }
}

TEST(ComputerUseDriverSessions, ManualAccessibilityIsAskedOncePerProcessAndForgottenPastSixtyFour) {
    DriverBench bench;
    for (qint32 pid = 1; pid <= 65; ++pid) QCoro::waitFor(bench.driver().enableManualAccessibilityIfNeeded(pid));
    QCoro::waitFor(bench.driver().enableManualAccessibilityIfNeeded(7));
    EXPECT_EQ(bench.desktop().manualAccessibilityRequests().size(), 65);
    EXPECT_EQ(bench.driver().manualAccessibilityPIDs().size(), 65);
    QCoro::waitFor(bench.driver().enableManualAccessibilityIfNeeded(66));
    EXPECT_EQ(bench.driver().manualAccessibilityPIDs(), QSet<qint32>{66});
}

QStringList deliveryModes(const DriverBench& bench, const QString& tool) {
    QStringList modes;
    QFile log(bench.requestLog());
    if (!log.open(QIODevice::ReadOnly)) return modes;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        if (request.value("name").toString() != tool && request.value("method").toString() != "call") continue;
        if (request.value("name").toString() != tool) continue;
        modes << request.value("args").toObject().value("delivery_mode").toString();
    }
    return modes;
}

ComputerUseDriver::CallOutcome callOn(DriverBench& bench, const QString& tool, const QJsonObject& arguments) {
    std::optional<ComputerUseDriver::CallOutcome> outcome;
    auto running = [](ComputerUseDriver& driver, QString name, QJsonObject args,
                      std::optional<ComputerUseDriver::CallOutcome>& into) -> QCoro::Task<void> {
        auto calling = driver.call(name, args, false, {});
        into = co_await calling;
    }(bench.driver(), tool, arguments, outcome);
    bench.pumpUntil([&] { return outcome.has_value(); });
    return outcome.value_or(std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled)));
}

TEST(ComputerUseDriverCalls, ACallWithoutASessionSendsNothing) {
    DriverBench bench;
    const auto outcome = callOn(bench, "get_window_state", {{"pid", 4242}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().description(),
              "Computer Control could not complete the request. The exact app's local control service is not running.");
    EXPECT_EQ(bench.driver().activeCallsInFlight(), 0);
}

TEST(ComputerUseDriverCalls, AnExpiredSessionIsRenewedOnceAndSaysSo) {
    DriverBench bench(QStringLiteral("expired-manifest"));
    ASSERT_TRUE(bench.start(kEditor, 4242));
    test::CategoryLog log("com.quillmere.app.computer-control");
    const auto outcome = callOn(bench, "list_windows", {{"pid", 4242}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().description(),
              "Computer Control could not complete the request. The app control session was renewed. Inspect the "
              "app again, then repeat the step.");
    EXPECT_EQ(bench.launches(), 2) << "one renewal";
    EXPECT_EQ(deliveryModes(bench, "list_windows").size(), 2) << "the call went out twice";
    EXPECT_EQ(log.messages().count("Computer Control renewed an expired controller session"), 1);
    EXPECT_EQ(bench.driver().activeCallsInFlight(), 0);
    EXPECT_EQ(bench.driver().state().kind, Kind::stopped);
}

TEST(ComputerUseDriverCalls, AnExpiredSessionIsNotRepeatedForAnElementToken) {
    DriverBench bench(QStringLiteral("expired-manifest"));
    ASSERT_TRUE(bench.start(kEditor, 4242));
    const auto outcome = callOn(bench, "click", {{"pid", 4242}, {"element_token", "e1"}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(bench.launches(), 1);
    EXPECT_FALSE(bench.driver().activeSocketPath());
}

TEST(ComputerUseDriverCalls, ABackgroundRefusalIsRetriedInTheForegroundAndRemembered) {
    DriverBench bench(QStringLiteral("refuse-background=click"));
    ASSERT_TRUE(bench.start(kEditor, 4242));
    const QJsonObject arguments{{"pid", 4242}, {"window_id", 7}, {"delivery_mode", "background"}};
    (void)callOn(bench, "click", arguments);  // what the foreground click answers is the fake desktop's business
    EXPECT_EQ(deliveryModes(bench, "click"), (QStringList{"background", "foreground"}));
    EXPECT_EQ(bench.driver().backgroundRefusals(), QStringList{"click:4242:7"});
    (void)callOn(bench, "click", arguments);
    EXPECT_EQ(deliveryModes(bench, "click"), (QStringList{"background", "foreground", "foreground"}));
    EXPECT_EQ(bench.driver().activeCallsInFlight(), 0);
}

TEST(ComputerUseDriverCalls, BackgroundRefusalsKeepTheNewestThirtyTwoKeysOnce) {
    ComputerUseDriver driver;
    for (int window = 0; window < 40; ++window)
        driver.rememberBackgroundRefusal(QStringLiteral("click:1:%1").arg(window));
    driver.rememberBackgroundRefusal("click:1:39");
    EXPECT_EQ(driver.backgroundRefusals().size(), 32);
    EXPECT_EQ(driver.backgroundRefusals().first(), "click:1:8");
    EXPECT_EQ(ComputerUseDriver::backgroundRefusalKey("click", {{"pid", 501}, {"window_id", 7}}), "click:501:7");
    EXPECT_FALSE(ComputerUseDriver::backgroundRefusalKey("click", {{"pid", 501}, {"window_id", "7"}}));
}

TEST(ComputerUseDriverCalls, ReadsNestedRepliesAndForwardsRawDriverTools) {
    const QJsonObject reply{{"verified", "yes"},
                            {"outer", QJsonObject{{"inner", QJsonObject{{"verified", true}}}}},
                            {"effect", QJsonObject{{"effect", "confirmed"}}}};
    EXPECT_EQ(ComputerUseDriver::boolValue("verified", reply), true);
    EXPECT_EQ(ComputerUseDriver::stringValue("effect", reply), "confirmed");
    EXPECT_FALSE(ComputerUseDriver::boolValue("missing", reply));

    ComputerUseDriver driver;
    const QJsonObject result =
        QCoro::waitFor(driver.callDriverTool({{"driver_tool", " click\n"}}, {}, ComputerControlEffectContext{}));
    EXPECT_EQ(result.value("status").toString(), "failed");
    EXPECT_EQ(result.value("failure_code").toString(), "computer_driver_unavailable");
    EXPECT_FALSE(result.value("error").toString().isEmpty());
}

}  // namespace
}  // namespace qm::computerusedriversessiontests

namespace qm::computerusedriversessiontests {
namespace {

TEST(ComputerUseDriverSessions, ADaemonThatDiesLaterIsClearedAndAParkedOneQuietlyForgotten) {
    DriverBench bench;
    ASSERT_TRUE(bench.start(bundleNumber(1), 5001));
    const qint64 parked = bench.driver().activeDaemonProcessIdentifier().value_or(0);
    ASSERT_TRUE(bench.start(bundleNumber(2), 5002));
    ASSERT_GT(parked, 0);
    ::kill(static_cast<pid_t>(parked), SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return bench.driver().parkedSessionCount() == 0; }));
    EXPECT_EQ(bench.driver().state().kind, Kind::ready) << "a parked daemon's end leaves the state alone";

    const qint64 active = bench.driver().activeDaemonProcessIdentifier().value_or(0);
    ASSERT_GT(active, 0);
    ::kill(static_cast<pid_t>(active), SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return bench.driver().state().kind == Kind::failed; }));
    EXPECT_EQ(bench.driver().state().message, "Computer Control stopped unexpectedly (137).");
    EXPECT_EQ(bench.driver().lastError(),
              "Computer Control stopped unexpectedly. Try again; if it repeats, restart Quillmere.");
    EXPECT_FALSE(bench.driver().activeSocketPath());
    EXPECT_TRUE(bench.foldersSettleAt(0));
}

}  // namespace
}  // namespace qm::computerusedriversessiontests
