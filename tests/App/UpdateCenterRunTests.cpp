// The container's update center: a harness's update service in place of the build's,
// trusted by the update code alone, a build tree that never updates, and the hand-over at
// the end of an installed update.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include "App/AppServices.h"
#include "Core/AppShell/AppState.h"
#include "Core/Update/UpdateCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"
#include "PlatformFakes/SimulatedPowerManagement.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/FakeUpdateService.h"
#include "Support/TestSupport.h"

namespace qm::updatecenterruntests {
namespace {

using namespace std::chrono_literals;
using test::FakeUpdateService;

class UpdateCenterRunTest : public ::testing::Test {
protected:
    AppServices::Environment environment() {
        AppServices::Environment env;
        env.clock = &clock;
        env.supportDirectory = home.path() + QStringLiteral("/Quillmere");
        env.defaults = std::make_shared<InMemoryUserDefaults>();
        env.secrets = std::make_shared<InMemorySecretStore>();
        env.hotKeys = std::make_shared<SimulatedGlobalHotKeys>();
        env.systemPermissions = std::make_shared<SimulatedSystemPermissions>();
        env.notifications = std::make_shared<RecordingDesktopNotifications>();
        env.powerManagement = power;
        env.installCrashReporter = false;
        env.updateBase = service.base();
        env.updateAuthorities = {service.authority()};
        return env;
    }
    // Sleeps the polling loop left end on the event loop, while the clock still stands.
    void TearDown() override { QCoreApplication::processEvents(); }

    QTemporaryDir home;
    ManualClock clock;
    FakeUpdateService service;
    std::shared_ptr<SimulatedPowerManagement> power = std::make_shared<SimulatedPowerManagement>();
};

TEST_F(UpdateCenterRunTest, ABuildTreeAsksTheHarnessServiceButNeverFindsAnUpdate) {
    service.offer(test::ReleaseDocument{});
    AppServices services(environment());
    UpdateCenter& updates = services.updates();
    EXPECT_EQ(updates.currentVersion(), QStringLiteral("dev"));
    EXPECT_EQ(updates.currentBuild(), 0);
    auto checking = updates.check(UpdateCenter::CheckMode::visible);
    QCoro::waitFor(checking);
    // Reached over the test's authority, which the rest of the process never trusts.
    EXPECT_EQ(service.requests(FakeUpdateService::feedPath), 1);
    EXPECT_EQ(service.requests(FakeUpdateService::catalogPath(231)), 1);
    EXPECT_EQ(updates.publication().phase(), UpdatePhase::idle());
    EXPECT_FALSE(updates.publication().available());
    EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(service.authority()));
}

TEST_F(UpdateCenterRunTest, WakingAfterHalfAnHourChecksAgainOnceTheServicesRun) {
    service.offer(test::ReleaseDocument{});
    AppServices services(environment());
    services.bootstrap();
    ASSERT_TRUE(test::waitUntil([&] { return service.requests(FakeUpdateService::feedPath) == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return services.updates().publication().lastChecked().has_value(); }));
    // Wall time alone moves: the services' own timers stay where they are.
    clock.setNow(clock.now().addSecs(30 * 60));
    power->simulateWake();
    EXPECT_TRUE(test::waitUntil([&] { return services.updates().publication().lastChecked() == clock.now(); }));
    EXPECT_EQ(service.requests(FakeUpdateService::feedPath), 2);
    services.shutdown();
}

TEST_F(UpdateCenterRunTest, TheHandOverClosesSettingsStopsTheServicesOnceAndQuitsAfterAFewTenthsOfASecond) {
    service.offer(test::ReleaseDocument{});
    AppServices services(environment());
    services.bootstrap();
    // The first poll's check ends before the services go.
    ASSERT_TRUE(test::waitUntil([&] { return services.updates().publication().lastChecked().has_value(); }));
    services.state().setShowSettings(true);
    test::CategoryLog lifecycle("com.quillmere.app.lifecycle");
    services.handOverForUpdate();
    EXPECT_FALSE(services.state().showSettings());
    // The delegate's own shutdown on the way out finds nothing left to do.
    services.shutdown();
    EXPECT_EQ(lifecycle.messages().filter(QStringLiteral("event=shutdown")).size(), 1);

    // Nothing quits before 0.3 s; then the main loop ends as on any quit.
    bool earlyQuit = true;
    QTimer::singleShot(0, [&] {
        clock.advance(299ms);
        QTimer::singleShot(0, [&] {
            earlyQuit = false;
            clock.advance(1ms);
        });
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(10s);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(earlyQuit);
}

}  // namespace
}  // namespace qm::updatecenterruntests
