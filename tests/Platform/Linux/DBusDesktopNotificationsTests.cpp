#include <gtest/gtest.h>

#include <QDBusMessage>

#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/DBusDesktopNotifications.h"
#include "Support/TestSupport.h"

namespace qm::dbusdesktopnotificationstests {
namespace {

using test::FakeNotificationServer;
using test::waitUntil;

DesktopNotification sample(const QString& identifier,
                           const QString& title = QStringLiteral("Refactor parser finished")) {
    DesktopNotification n;
    n.identifier = identifier;
    n.title = title;
    n.subtitle = QStringLiteral("Website");
    n.body = QStringLiteral("Claude Code finished its run.");
    n.actions = {{QStringLiteral("quillmere.action.go"), QStringLiteral("Go to Agent")},
                 {QStringLiteral("quillmere.action.dismiss"), QStringLiteral("Dismiss")}};
    n.userInfo = {{QStringLiteral("quillmere.eventID"), identifier}};
    return n;
}

class DBusDesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
        server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("server")));
        ASSERT_TRUE(server->start());
        client = bus.connect(QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
        notifications = std::make_unique<DBusDesktopNotifications>(client);
        QObject::connect(notifications.get(), &DesktopNotifications::responded, notifications.get(),
                         [this](const DesktopNotificationResponse& r) { responses.append(r); });
        QObject::connect(notifications.get(), &DesktopNotifications::availabilityChanged, notifications.get(),
                         [this] { ++availabilityChanges; });
    }
    void TearDown() override {
        notifications.reset();
        server.reset();
    }

    // Posts and waits for the server to have it; the server's id.
    uint post(const DesktopNotification& n) {
        const qsizetype before = server->notifies.size();
        notifications->add(n);
        waitUntil([&] { return server->notifies.size() > before; });
        return server->notifies.isEmpty() ? 0 : server->nextID - 1;
    }

    // A signal makes a round trip through the daemon; a later method reply proves it was dispatched.
    void settle() { settle(*server); }
    void settle(FakeNotificationServer& owner) {
        const qsizetype before = owner.notifies.size();
        notifications->add(sample(QStringLiteral("probe-") + QString::number(before)));
        waitUntil([&] { return owner.notifies.size() > before; });
        // The reply, and every signal sent before it, reach us shortly after.
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
    }

    test::PrivateSessionBus bus;
    std::unique_ptr<FakeNotificationServer> server;
    QDBusConnection client{QString()};
    std::unique_ptr<DBusDesktopNotifications> notifications;
    QList<DesktopNotificationResponse> responses;
    int availabilityChanges = 0;
};

TEST_F(DBusDesktopNotificationsTest, PostsReplacesAndClosesByOurIdentifier) {
    EXPECT_TRUE(notifications->isAvailable());
    EXPECT_EQ(notifications->serverOwner(), server->uniqueName());

    DesktopNotification first =
        sample(QStringLiteral("task-1"), QStringLiteral("<b>Build</b> & <a href=\"x\">ship</a>"));
    first.subtitle = QStringLiteral("<img src=\"http://example.invalid/x\">");
    const uint id = post(first);
    ASSERT_EQ(server->notifies.size(), 1);
    const FakeNotificationServer::Notify& sent = server->notifies.first();
    EXPECT_EQ(sent.replacesId, 0u);
    EXPECT_EQ(sent.summary, first.title);  // the summary is never read as markup
    // The server reads markup in the body: outside text must not become tags.
    EXPECT_EQ(sent.body,
              QStringLiteral("&lt;img src=&quot;http://example.invalid/x&quot;&gt;\nClaude Code finished its run."));
    EXPECT_EQ(sent.actions, (QStringList{"default", "", "quillmere.action.go", "Go to Agent",
                                         "quillmere.action.dismiss", "Dismiss"}));
    EXPECT_TRUE(sent.hints.value("suppress-sound").toBool());

    // The same identifier again replaces; a sound is left to the server.
    DesktopNotification again = sample(QStringLiteral("task-1"));
    again.playsSound = true;
    post(again);
    ASSERT_EQ(server->notifies.size(), 2);
    EXPECT_EQ(server->notifies.at(1).replacesId, id);
    EXPECT_FALSE(server->notifies.at(1).hints.contains("suppress-sound"));

    notifications->remove({QStringLiteral("task-1"), QStringLiteral("never-posted")});
    ASSERT_TRUE(waitUntil([&] { return !server->closed.isEmpty(); }));
    settle();
    EXPECT_EQ(server->closed, QList<uint>{id});

    // Gone from our books: a late action on it is not answered.
    server->invokeAction(id, QStringLiteral("quillmere.action.go"));
    settle();
    EXPECT_TRUE(responses.isEmpty());
}

TEST_F(DBusDesktopNotificationsTest, PostsMadeBeforeTheServerAnsweredNeitherDuplicateNorLinger) {
    // Both posts leave before the server's id for the first is known.
    notifications->add(sample(QStringLiteral("task-1")));
    notifications->add(sample(QStringLiteral("task-1"), QStringLiteral("Refactor parser stopped")));
    ASSERT_TRUE(waitUntil([&] { return server->notifies.size() == 2; }));
    EXPECT_EQ(server->notifies.at(1).replacesId, 1u);
    EXPECT_EQ(server->notifies.at(1).summary, QStringLiteral("Refactor parser stopped"));

    // Withdrawn before the server answered: closed as soon as its id is known.
    notifications->add(sample(QStringLiteral("task-2")));
    notifications->remove({QStringLiteral("task-2")});
    ASSERT_TRUE(waitUntil([&] { return !server->closed.isEmpty(); }));
    settle();
    EXPECT_EQ(server->closed, QList<uint>{2});
    EXPECT_EQ(server->notifies.size(), 4);  // the probe included: nothing was sent again
}

TEST_F(DBusDesktopNotificationsTest, WithoutMarkupTheBodyIsSentAsIs) {
    server.reset();
    server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("plain")));
    server->capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(waitUntil([&] { return notifications->serverOwner() == server->uniqueName(); }));
    settle();  // the capabilities have been read by now

    DesktopNotification n = sample(QStringLiteral("task-2"));
    n.subtitle = QStringLiteral("R&D");
    post(n);
    EXPECT_EQ(server->notifies.last().body, QStringLiteral("R&D\nClaude Code finished its run."));
}

TEST_F(DBusDesktopNotificationsTest, AnswersOnlyTheServerAboutItsOwnNotifications) {
    const uint id = post(sample(QStringLiteral("task-1")));
    const uint otherId = post(sample(QStringLiteral("task-2")));

    // Anyone on the bus can broadcast the server's signals.
    FakeNotificationServer impostor(bus.connect(QStringLiteral("impostor")));
    impostor.invokeAction(id, QStringLiteral("quillmere.action.go"));
    // An id the server never gave us.
    server->invokeAction(otherId + 100, QStringLiteral("quillmere.action.go"));
    settle();
    EXPECT_TRUE(responses.isEmpty());

    server->invokeAction(id, QStringLiteral("quillmere.action.go"));
    ASSERT_TRUE(waitUntil([&] { return !responses.isEmpty(); }));
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses.first().identifier, QStringLiteral("task-1"));
    EXPECT_EQ(responses.first().actionIdentifier, QStringLiteral("quillmere.action.go"));
    EXPECT_EQ(responses.first().userInfo.value("quillmere.eventID"), QStringLiteral("task-1"));

    // The server closed it after the action: a replay is not answered.
    server->invokeAction(id, QStringLiteral("default"));
    settle();
    EXPECT_EQ(responses.size(), 1);

    server->invokeAction(otherId, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return responses.size() == 2; }));
    EXPECT_EQ(responses.last().actionIdentifier, QStringLiteral("default"));
}

TEST_F(DBusDesktopNotificationsTest, FollowsTheServerComingAndGoing) {
    const uint id = post(sample(QStringLiteral("task-1")));
    const QString firstOwner = server->uniqueName();

    server->stop();
    ASSERT_TRUE(waitUntil([&] { return !notifications->isAvailable(); }));
    EXPECT_EQ(availabilityChanges, 1);

    // A new server takes the name; the old one keeps broadcasting.
    auto replacement = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("replacement")));
    ASSERT_TRUE(replacement->start());
    ASSERT_TRUE(waitUntil([&] { return notifications->isAvailable(); }));
    EXPECT_EQ(availabilityChanges, 2);
    EXPECT_EQ(notifications->serverOwner(), replacement->uniqueName());
    EXPECT_NE(notifications->serverOwner(), firstOwner);

    server->invokeAction(id, QStringLiteral("quillmere.action.go"));
    // The new server's ids are its own: the same number names nothing of ours.
    replacement->invokeAction(id, QStringLiteral("quillmere.action.go"));
    settle(*replacement);
    EXPECT_TRUE(responses.isEmpty());
}

}  // namespace
}  // namespace qm::dbusdesktopnotificationstests
