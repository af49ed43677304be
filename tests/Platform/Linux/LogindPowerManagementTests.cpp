// Power management through logind's inhibitor locks, against a scripted logind on a
// private bus, and the computer's name through hostnamed.
#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/HostnameComputerName.h"
#include "Platform/Linux/LogindPowerManagement.h"
#include "Programs/Support/ScriptedLogind.h"
#include "Support/TestSupport.h"

namespace qm::logindpowermanagementtests {
namespace {

using test::ScriptedLogind;
using test::waitUntil;

// The calls under test block the main thread, as they do in the application: the
// services they reach answer from a thread of their own, as another process would.
class ServiceThread {
public:
    ServiceThread() { m_thread.start(); }
    ~ServiceThread() {
        m_thread.quit();
        m_thread.wait();
    }
    void adopt(QObject& object) { object.moveToThread(&m_thread); }

private:
    QThread m_thread;
};

class LogindPowerManagementTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
        logind = std::make_unique<ScriptedLogind>(bus.connect(QStringLiteral("logind")));
        thread->adopt(*logind);
        ASSERT_TRUE(logind->start());
        power = std::make_unique<LogindPowerManagement>(bus.connect(QStringLiteral("client")));
    }
    void TearDown() override {
        power.reset();
        thread.reset();
        logind.reset();
    }

    QStringList held() {
        QStringList locks;
        for (const test::ListedInhibitor& lock : logind->held())
            locks.append(lock.what + u' ' + lock.mode + u' ' + lock.who + u' ' + lock.why);
        return locks;
    }

    test::PrivateSessionBus bus;
    std::unique_ptr<ScriptedLogind> logind;
    std::optional<ServiceThread> thread{std::in_place};
    std::unique_ptr<LogindPowerManagement> power;
};

TEST_F(LogindPowerManagementTest, AnIdleInhibitorBlocksUntilItIsDestroyed) {
    auto inhibitor = power->inhibitIdle(QStringLiteral("Keeping it up"));
    ASSERT_NE(inhibitor, nullptr);
    EXPECT_EQ(held(), QStringList{QStringLiteral("idle block Quillmere Keeping it up")});
    auto second = power->inhibitIdle(QStringLiteral("Another"));
    EXPECT_EQ(held().size(), 2);
    // The scripted logind sees a lock go once the last copy of its descriptor is closed,
    // which the bus's own copy may outlive by a moment.
    inhibitor.reset();
    EXPECT_TRUE(waitUntil([&] { return held() == QStringList{QStringLiteral("idle block Quillmere Another")}; }));
    second.reset();
    EXPECT_TRUE(waitUntil([&] { return held().isEmpty(); }));
}

TEST_F(LogindPowerManagementTest, TheSleepWatchRunsBeforeSleepThenLetsGoAndTakesTheDelayAgainOnWaking) {
    int told = 0;
    // While the watcher runs, the delay still holds the sleep back.
    QStringList heldWhileTold;
    power->watchSleep([&] {
        ++told;
        heldWhileTold = held();
    });
    const QString delay =
        QStringLiteral("sleep delay Quillmere Quillmere tells your phone this computer is going to sleep");
    EXPECT_EQ(held(), QStringList{delay});
    EXPECT_TRUE(power->holdsSleepDelay());

    logind->sendPrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return told == 1; }));
    EXPECT_EQ(heldWhileTold, QStringList{delay});
    EXPECT_TRUE(waitUntil([&] { return held().isEmpty(); }));
    EXPECT_FALSE(power->holdsSleepDelay());

    logind->sendPrepareForSleep(false);
    EXPECT_TRUE(waitUntil([&] { return held() == QStringList{delay}; }));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(logind->taken(), 2);

    // Ending the watch lets go and hears no more.
    power->watchSleep({});
    EXPECT_TRUE(waitUntil([&] { return held().isEmpty(); }));
    logind->sendPrepareForSleep(true);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(told, 1);
}

TEST_F(LogindPowerManagementTest, ASleepSignalFromAnotherSenderIsNotHeard) {
    int told = 0;
    power->watchSleep([&] { ++told; });
    // Anyone may send a signal under logind's path; only its owner counts.
    QDBusConnection stranger = bus.connect(QStringLiteral("stranger"));
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(ScriptedLogind::path), QLatin1String(ScriptedLogind::manager), QStringLiteral("PrepareForSleep"));
    signal << true;
    stranger.send(signal);
    logind->sendPrepareForSleep(false);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(power->holdsSleepDelay());
}

TEST_F(LogindPowerManagementTest, TheWakeWatchHearsOnlyLogindsWakingAndOutlivesTheSleepWatch) {
    int woke = 0;
    int told = 0;
    power->watchWake([&] { ++woke; });
    power->watchSleep([&] { ++told; });
    QDBusConnection stranger = bus.connect(QStringLiteral("stranger"));
    QDBusMessage forged = QDBusMessage::createSignal(
        QLatin1String(ScriptedLogind::path), QLatin1String(ScriptedLogind::manager), QStringLiteral("PrepareForSleep"));
    forged << false;
    stranger.send(forged);
    logind->sendPrepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return told == 1; }));
    EXPECT_EQ(woke, 0);
    logind->sendPrepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return woke == 1; }));
    EXPECT_TRUE(waitUntil([&] { return power->holdsSleepDelay(); }));

    // The sleep watch ends; waking is still heard, and no delay is taken for it.
    power->watchSleep({});
    logind->sendPrepareForSleep(true);
    logind->sendPrepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return woke == 2; }));
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(power->holdsSleepDelay());

    power->watchWake({});
    logind->sendPrepareForSleep(false);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(woke, 2);
}

TEST(LogindPowerManagementAbsentTest, WithoutLogindNothingIsHeldAndTheWatchStaysQuiet) {
    test::PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
    // A bus without logind, and no bus at all.
    for (LogindPowerManagement* power :
         {new LogindPowerManagement(bus.connect(QStringLiteral("client"))),
          new LogindPowerManagement(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                  QStringLiteral("absent-bus")))}) {
        EXPECT_EQ(power->inhibitIdle(QStringLiteral("why")), nullptr);
        power->watchSleep([] {});
        EXPECT_FALSE(power->holdsSleepDelay());
        power->watchSleep({});
        power->watchWake([] {});
        power->watchWake({});
        delete power;
    }
}

// hostnamed's one property the name needs.
class ScriptedHostnamed final : public QDBusVirtualObject {
public:
    explicit ScriptedHostnamed(std::optional<QVariant> pretty) : m_pretty(std::move(pretty)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Get") || message.arguments().size() != 2) return false;
        if (!m_pretty)
            connection.send(message.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("none")));
        else
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*m_pretty))));
        return true;
    }

private:
    std::optional<QVariant> m_pretty;
};

TEST(HostnameComputerNameTest, ThePrettyNameComesFirstThenTheHostNameThenComputer) {
    test::PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
    struct Case {
        std::optional<QVariant> pretty;
        QString hostName;
        QString expected;
    };
    const QList<Case> cases{
        {QVariant(QStringLiteral("Ada’s Laptop")), QStringLiteral("ada-laptop"), QStringLiteral("Ada’s Laptop")},
        {QVariant(QStringLiteral("  ")), QStringLiteral("ada-laptop"), QStringLiteral("ada-laptop")},
        {std::nullopt, QStringLiteral("ada-laptop"), QStringLiteral("ada-laptop")},
        {QVariant(42), QStringLiteral("ada-laptop"), QStringLiteral("ada-laptop")},
        {std::nullopt, QString(), QStringLiteral("Computer")},
    };
    for (const Case& c : cases) {
        QDBusConnection server = bus.connect(QStringLiteral("hostnamed"));
        ScriptedHostnamed hostnamed(c.pretty);
        ServiceThread thread;
        thread.adopt(hostnamed);
        ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/hostname1"), &hostnamed));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.hostname1")));
        EXPECT_EQ(hostnameComputerName(bus.connect(QStringLiteral("client")), c.hostName), c.expected);
        server.unregisterService(QStringLiteral("org.freedesktop.hostname1"));
        server.unregisterObject(QStringLiteral("/org/freedesktop/hostname1"));
    }
    // No hostnamed on the bus, and no bus.
    EXPECT_EQ(hostnameComputerName(bus.connect(QStringLiteral("client")), QStringLiteral("box")),
              QStringLiteral("box"));
    EXPECT_EQ(hostnameComputerName(QDBusConnection(QStringLiteral("never-connected")), QString()),
              QStringLiteral("Computer"));
}

}  // namespace
}  // namespace qm::logindpowermanagementtests
