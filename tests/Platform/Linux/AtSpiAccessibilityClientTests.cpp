#include <gtest/gtest.h>

#include <future>

#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Support/TestSupport.h"

namespace qm::atspiaccessibilityclienttests {
namespace {

// The accessibility bus launcher's one call that the trust check makes.
class FakeAccessibilityBus final : public QDBusVirtualObject {
public:
    QString address;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetAddress")) return false;
        connection.send(message.createReply(address));
        return true;
    }
};

// The check blocks on the bus, so it runs on its own thread while this one serves.
bool trustedWhileServing(AtSpiAccessibilityClient& client) {
    auto answer = std::async(std::launch::async, [&] { return client.isTrusted(); });
    EXPECT_TRUE(test::waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
}

TEST(AtSpiAccessibilityClient, TrustedOnlyWhenTheAccessibilityBusAnswersWithAnAddress) {
    test::PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "needs dbus-daemon (package dbus)";
    AtSpiAccessibilityClient client(bus.connect(QStringLiteral("client")));
    EXPECT_FALSE(trustedWhileServing(client));

    FakeAccessibilityBus launcher;
    QDBusConnection server = bus.connect(QStringLiteral("a11y"));
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &launcher));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.a11y.Bus")));
    EXPECT_FALSE(trustedWhileServing(client));  // nothing listens behind it
    EXPECT_EQ(client.focusedWindowTree(1, {}).error(), DesktopError::notTrusted);

    launcher.address = QStringLiteral("unix:path=/run/user/1000/at-spi/bus");
    EXPECT_TRUE(trustedWhileServing(client));
    server.unregisterService(QStringLiteral("org.a11y.Bus"));
    server.unregisterObject(QStringLiteral("/org/a11y/bus"));
}

TEST(AtSpiAccessibilityClient, NoBusIsNotTrusted) {
    AtSpiAccessibilityClient client(QDBusConnection(QStringLiteral("qm-no-such-connection")));
    EXPECT_FALSE(client.isTrusted());
    EXPECT_EQ(client.press(1).error(), DesktopError::notTrusted);
}

}  // namespace
}  // namespace qm::atspiaccessibilityclienttests
