// The phone-control switch against the real listener and bridge on 127.0.0.1 at a free
// port, a simulated power manager and a real phone client.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include "App/AppServices.h"
#include "App/Remote/RemoteTestEnvironment.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedPowerManagement.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Service/RemoteControlService.h"
#include "Support/FakeRelay.h"
#include "Support/PhoneSimulator.h"
#include "Support/TestSupport.h"

namespace qm::remotecontrolservicetests {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

const QString kKeepAwakeReason = QStringLiteral("Quillmere keeps this computer reachable for your phone");

class RemoteControlServiceTest : public ::testing::Test {
protected:
    void SetUp() override { SupportDirectory::setOverride(support()); }
    void TearDown() override {
        service.reset();
        SupportDirectory::setOverride(QString());
    }

    QString support() const { return home.filePath(QStringLiteral("Quillmere")); }

    AppServices::Environment environment() {
        AppServices::Environment env = test::remoteTestEnvironment(clock, support());
        env.defaults = defaults;
        env.secrets = secrets;
        env.powerManagement = power;
        env.remoteListenerPort = 0;
        return env;
    }

    // The service as the container makes it, announcing nothing, on `folder`.
    RemoteControlService& makeService(const QString& folder, std::optional<QString> relay = std::nullopt) {
        if (!app) app = std::make_unique<AppServices>(environment());
        service = std::make_unique<RemoteControlService>(
            RemoteControlService::Services{.defaults = *defaults,
                                           .secrets = *secrets,
                                           .clock = clock,
                                           .power = *power,
                                           .supportDirectory = folder,
                                           .bridgeServices = [this] { return app->remoteBridgeServices(); },
                                           .computerName = [] { return QStringLiteral("Studio"); },
                                           .harnessPort = 0,
                                           .harnessRelayBase = std::move(relay)});
        return *service;
    }
    RemoteControlService& makeService() { return makeService(support()); }

    // Switched on, listening, with the code made for the bound port.
    bool switchOn(RemoteControlService& remote) {
        remote.setEnabled(true);
        return waitUntil([&] {
            return remote.status().isListening && remote.invite() &&
                   remote.invite()->endpoints.contains(QStringLiteral("127.0.0.1:%1").arg(*remote.status().port));
        });
    }

    // A phone that scanned the shown code and connected with it.
    std::unique_ptr<test::PhoneSimulator> pairedPhone(RemoteControlService& remote) {
        auto phone = std::make_unique<test::PhoneSimulator>(clock);
        EXPECT_TRUE(phone->scan(remote.invite()->linkText()));
        auto connecting = phone->connectDirect();
        EXPECT_TRUE(QCoro::waitFor(connecting).has_value());
        EXPECT_TRUE(waitUntil([&] { return remote.devices().size() == 1; }));
        return phone;
    }

    QTemporaryDir home;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<SimulatedPowerManagement> power = std::make_shared<SimulatedPowerManagement>();
    std::unique_ptr<AppServices> app;
    std::unique_ptr<RemoteControlService> service;
};

TEST_F(RemoteControlServiceTest, TheSwitchesReadTheirDefaultsAndAFirstLaunchHoldsNothing) {
    struct Case {
        std::optional<DefaultsValue> enabled;
        std::optional<DefaultsValue> keepAwake;
        bool isEnabled;
        bool keepsAwake;
    };
    const QList<Case> cases{
        {std::nullopt, std::nullopt, false, true},
        {DefaultsValue(true), DefaultsValue(false), true, false},
        // Keep-awake is on unless a Boolean says otherwise.
        {DefaultsValue(QStringLiteral("YES")), DefaultsValue(QStringLiteral("NO")), true, true},
        {DefaultsValue(qint64(0)), DefaultsValue(qint64(0)), false, true},
    };
    for (const Case& c : cases) {
        defaults->removeObject(QLatin1String(RemoteControlService::enabledKey));
        defaults->removeObject(QLatin1String(RemoteControlService::keepAwakeKey));
        if (c.enabled) defaults->setObject(QLatin1String(RemoteControlService::enabledKey), *c.enabled);
        if (c.keepAwake) defaults->setObject(QLatin1String(RemoteControlService::keepAwakeKey), *c.keepAwake);
        RemoteControlService& remote = makeService();
        EXPECT_EQ(remote.isEnabled(), c.isEnabled);
        EXPECT_EQ(remote.keepAwake(), c.keepsAwake);
        // Reading the defaults starts nothing.
        EXPECT_EQ(remote.server(), nullptr);
        EXPECT_FALSE(remote.invite().has_value());
    }
    EXPECT_EQ(power->inhibitorsTaken(), 0);
    EXPECT_FALSE(QFile::exists(support() + QStringLiteral("/RemoteControl")));
}

TEST_F(RemoteControlServiceTest, SwitchingOnListensAndShowsACodeForTheBoundPortWhileHoldingTheComputerAwake) {
    RemoteControlService& remote = makeService();
    int changes = 0;
    QObject::connect(&remote, &RemoteControlService::changed, [&] { ++changes; });
    ASSERT_TRUE(switchOn(remote));
    EXPECT_EQ(defaults->stored<bool>(QLatin1String(RemoteControlService::enabledKey)), std::optional<bool>(true));
    EXPECT_GT(changes, 0);
    const quint16 port = *remote.status().port;
    EXPECT_NE(port, RemoteControlServer::defaultPort);
    // A loopback listener offers its loopback address only.
    EXPECT_EQ(remote.invite()->endpoints, QStringList{QStringLiteral("127.0.0.1:%1").arg(port)});
    EXPECT_EQ(remote.invite()->macName, QStringLiteral("Studio"));
    EXPECT_FALSE(remote.invite()->relay.has_value());
    // The first listening status made two codes; the second is shown and both stay good.
    EXPECT_EQ(remote.inviteGeneration(), 2u);
    EXPECT_EQ(remote.server()->store()->activeTokens().size(), 2);
    EXPECT_EQ(power->heldInhibitors(), QStringList{kKeepAwakeReason});
    EXPECT_FALSE(remote.setupError().has_value());

    // Once on, switching on again or starting changes nothing.
    const RemoteControlServer* server = remote.server();
    const quint64 generation = remote.inviteGeneration();
    remote.setEnabled(true);
    remote.start();
    EXPECT_EQ(remote.server(), server);
    EXPECT_EQ(remote.inviteGeneration(), generation);
    EXPECT_EQ(power->inhibitorsTaken(), 1);

    // A new code on request replaces the shown one.
    const QByteArray shown = remote.invite()->token;
    remote.refreshInvite();
    EXPECT_EQ(remote.inviteGeneration(), generation + 1);
    EXPECT_NE(remote.invite()->token, shown);
}

TEST_F(RemoteControlServiceTest, APhonePairingWithTheCodeIsListedAndGetsANewCodeAndRemovingItClosesItsConnection) {
    RemoteControlService& remote = makeService();
    ASSERT_TRUE(switchOn(remote));
    const QByteArray shown = remote.invite()->token;
    const quint64 generation = remote.inviteGeneration();
    const auto phone = pairedPhone(remote);
    ASSERT_EQ(remote.devices().size(), 1);
    EXPECT_EQ(remote.devices().front().id, phone->deviceId());
    EXPECT_EQ(remote.devices().front().name, QStringLiteral("Test Phone"));
    EXPECT_TRUE(waitUntil([&] { return remote.status().connectedDeviceIds == QStringList{phone->deviceId()}; }));
    // The used code gave way to a fresh one.
    EXPECT_GT(remote.inviteGeneration(), generation);
    EXPECT_NE(remote.invite()->token, shown);

    remote.remove(phone->deviceId());
    EXPECT_TRUE(remote.devices().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !phone->closes().empty(); })) << "the removed phone's connection stayed open";
    EXPECT_TRUE(waitUntil([&] { return remote.status().connectedDeviceIds.isEmpty(); }));
    EXPECT_TRUE(remote.devices().isEmpty());
    EXPECT_TRUE(remote.server()->store()->devices().isEmpty());
}

TEST_F(RemoteControlServiceTest, SwitchingOffStopsEverythingAndKeepsThePairedPhonesListed) {
    RemoteControlService& remote = makeService();
    ASSERT_TRUE(switchOn(remote));
    const auto phone = pairedPhone(remote);
    const QList<RemoteDeviceStore::Device> paired = remote.devices();

    remote.setEnabled(false);
    EXPECT_EQ(defaults->stored<bool>(QLatin1String(RemoteControlService::enabledKey)), std::optional<bool>(false));
    EXPECT_EQ(remote.server(), nullptr);
    EXPECT_EQ(remote.bridge(), nullptr);
    EXPECT_FALSE(remote.invite().has_value());
    EXPECT_EQ(remote.status(), RemoteServerStatus{});
    EXPECT_TRUE(power->heldInhibitors().isEmpty());
    EXPECT_EQ(remote.devices(), paired);
    EXPECT_TRUE(waitUntil([&] { return !phone->closes().empty(); })) << "the phone stayed connected";

    // On again: the phone is still paired, a new code shows, the computer is held awake anew.
    ASSERT_TRUE(switchOn(remote));
    EXPECT_EQ(remote.devices().size(), 1);
    EXPECT_EQ(power->heldInhibitors(), QStringList{kKeepAwakeReason});
    EXPECT_EQ(power->inhibitorsTaken(), 2);
}

TEST_F(RemoteControlServiceTest, KeepAwakeTakesAndReleasesItsInhibitorAtOnceAndARefusalIsTriedAgain) {
    RemoteControlService& remote = makeService();
    // Off: the choice is stored, nothing is held.
    remote.setKeepAwake(false);
    EXPECT_EQ(defaults->stored<bool>(QLatin1String(RemoteControlService::keepAwakeKey)), std::optional<bool>(false));
    remote.setKeepAwake(true);
    EXPECT_EQ(power->inhibitorsTaken(), 0);

    ASSERT_TRUE(switchOn(remote));
    EXPECT_EQ(power->heldInhibitors().size(), 1);
    remote.setKeepAwake(false);
    EXPECT_TRUE(power->heldInhibitors().isEmpty());
    remote.setKeepAwake(false);
    remote.setKeepAwake(true);
    EXPECT_EQ(power->heldInhibitors().size(), 1);
    EXPECT_EQ(power->inhibitorsTaken(), 2);

    // A power manager that refuses leaves none held; the next change asks again.
    remote.setKeepAwake(false);
    power->setRefusing(true);
    remote.setKeepAwake(true);
    EXPECT_TRUE(power->heldInhibitors().isEmpty());
    power->setRefusing(false);
    remote.setEnabled(false);
    ASSERT_TRUE(switchOn(remote));
    EXPECT_EQ(power->heldInhibitors().size(), 1);
}

TEST_F(RemoteControlServiceTest, AnUnwritableSupportFolderLeavesItOffWithTheReason) {
    // A file where the folder should be: even root cannot make the store there.
    const QString blocked = home.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RemoteControlService& remote = makeService(blocked);
    remote.setEnabled(true);
    ASSERT_TRUE(remote.setupError().has_value());
    EXPECT_TRUE(remote.setupError()->startsWith(QStringLiteral("Couldn't set up phone control: ")))
        << remote.setupError()->toStdString();
    EXPECT_GT(remote.setupError()->size(), QStringLiteral("Couldn't set up phone control: ").size());
    EXPECT_TRUE(remote.isEnabled());
    EXPECT_EQ(remote.server(), nullptr);
    EXPECT_EQ(remote.status(), RemoteServerStatus{});
    EXPECT_EQ(power->inhibitorsTaken(), 0);
    remote.refreshInvite();
    EXPECT_FALSE(remote.invite().has_value());
    // Switching off keeps the reason; it goes with the next start that works.
    remote.setEnabled(false);
    EXPECT_TRUE(remote.setupError().has_value());
}

TEST_F(RemoteControlServiceTest, WithARelayRoomTheCodeCarriesItAndSleepAndSwitchingOffAreAnnounced) {
    test::FakeRelay relay;
    RemoteControlService& remote = makeService(support(), relay.baseURL().toString());
    ASSERT_TRUE(switchOn(remote));
    ASSERT_TRUE(remote.relayAddress().has_value());
    EXPECT_EQ(remote.relayAddress()->roomId, remote.server()->store()->roomId());
    EXPECT_TRUE(waitUntil([&] { return remote.status().relayConnected; }));
    ASSERT_TRUE(remote.invite()->relay.has_value());
    EXPECT_EQ(remote.invite()->relay->roomId, remote.server()->store()->roomId());
    EXPECT_TRUE(power->isWatchingSleep());

    const auto presence = [&](qsizetype index) {
        const auto requests = relay.requestsOf(QStringLiteral("presence"));
        return index < qsizetype(requests.size())
                   ? requests.at(std::size_t(index)).json().value(QLatin1String("state")).toString()
                   : QString();
    };
    // The relay answers on this thread, so the announcement waits out its second.
    ASSERT_TRUE(power->simulateSleep());
    EXPECT_TRUE(waitUntil([&] { return presence(0) == QLatin1String("asleep"); }));

    remote.setEnabled(false);
    EXPECT_TRUE(waitUntil([&] { return presence(1) == QLatin1String("paused"); }));
    EXPECT_FALSE(power->isWatchingSleep());
    EXPECT_FALSE(remote.relayAddress().has_value());
}

TEST_F(RemoteControlServiceTest, TheContainerBuildsItOnTheEnvironmentsPowerManagerAndHarnessPort) {
    app = std::make_unique<AppServices>(environment());
    RemoteControlService& remote = app->remoteControl();
    EXPECT_EQ(&remote, &app->remoteControl());
    EXPECT_FALSE(remote.isEnabled());
    ASSERT_TRUE(switchOn(remote));
    EXPECT_EQ(remote.invite()->endpoints.size(), 1);
    EXPECT_EQ(power->heldInhibitors(), QStringList{kKeepAwakeReason});
    ASSERT_NE(remote.bridge(), nullptr);
    // Shutting down stops it, announcing nothing without a relay.
    app->remoteControl().stop(QStringLiteral("closed"), 1500ms);
    EXPECT_TRUE(power->heldInhibitors().isEmpty());
    EXPECT_EQ(remote.bridge(), nullptr);
}

}  // namespace
}  // namespace qm::remotecontrolservicetests
