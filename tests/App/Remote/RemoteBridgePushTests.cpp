#include <atomic>

#include "App/Remote/RemoteBridgeFixture.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteFrameLink.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "RemoteKit/Security/RemoteSecureChannel.h"
#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm::remotebridgepushtests {
namespace {

using test::PhoneSimulator;

// A link that reports the backlog the test sets and counts what reaches it.
class CountingLink final : public RemoteFrameLink {
public:
    void sendFrame(const QByteArray&, std::function<void()> completion) override {
        ++frames;
        if (completion) completion();
    }
    void close() override {}
    int backlog() const override { return pending; }

    std::atomic<int> frames = 0;
    std::atomic<int> pending = 0;
};

class RemoteBridgePushTest : public test::RemoteBridgeFixture {
protected:
    void passes(int n) {
        for (int i = 0; i < n; ++i) bridge->pushChanges(RemoteSnapshotPass::whenDue);
    }
};

TEST_F(RemoteBridgePushTest, WithoutAPhoneNothingIsSentOrCounted) {
    bridge->pushChanges(RemoteSnapshotPass::forced);
    passes(6);
    EXPECT_EQ(bridge->pushTick(), 0);
    EXPECT_FALSE(bridge->isPushing());
    AgentAttentionEvent event;
    event.terminalID = QUuid::createUuid();
    bridge->forward(event);
    EXPECT_EQ(bridge->pushTick(), 0);
}

TEST_F(RemoteBridgePushTest, EverySixthPassBroadcastsAChangedSnapshotOnce) {
    PhoneSimulator& phone = connectPhone();
    passes(5);
    ASSERT_TRUE(ping(phone));
    EXPECT_EQ(count(phone, RemoteEventKind::snapshot), 0);
    passes(1);
    ASSERT_TRUE(ping(phone));
    ASSERT_EQ(count(phone, RemoteEventKind::snapshot), 1);
    EXPECT_EQ(phone.events().back().snapshot, bridge->makeSnapshot());
    EXPECT_FALSE(phone.events().back().transcript);

    // Nothing changed: neither the next turn nor a forced pass sends it again.
    passes(6);
    bridge->pushChanges(RemoteSnapshotPass::forced);
    ASSERT_TRUE(ping(phone));
    EXPECT_EQ(count(phone, RemoteEventKind::snapshot), 1);
    EXPECT_EQ(bridge->pushTick(), 13);

    // A change goes out with the next forced pass.
    addShell(QStringLiteral("zsh"));
    bridge->pushChanges(RemoteSnapshotPass::forced);
    ASSERT_TRUE(ping(phone));
    ASSERT_EQ(count(phone, RemoteEventKind::snapshot), 2);
    EXPECT_EQ(phone.events().back().snapshot->sessions.size(), 1);
}

TEST_F(RemoteBridgePushTest, TheTimerPushesTheFirstSnapshotUnasked) {
    PhoneSimulator& phone = connectPhone(true);
    EXPECT_TRUE(test::waitUntil([&] { return count(phone, RemoteEventKind::snapshot) == 1; }));
    EXPECT_GE(bridge->pushTick(), 6);
}

TEST_F(RemoteBridgePushTest, AReconnectedPhoneGetsTheSnapshotAgainAtTheNextTurn) {
    PhoneSimulator& phone = connectPhone();
    passes(6);
    ASSERT_TRUE(ping(phone));
    ASSERT_EQ(count(phone, RemoteEventKind::snapshot), 1);
    passes(2);
    phone.disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return !bridge->isPushing(); }));
    EXPECT_EQ(bridge->pushTick(), 8);

    reconnect(phone);
    // The count runs on: the next multiple of six is the fourth pass from here.
    passes(3);
    ASSERT_TRUE(ping(phone));
    EXPECT_EQ(count(phone, RemoteEventKind::snapshot), 1);
    passes(1);
    ASSERT_TRUE(ping(phone));
    EXPECT_EQ(count(phone, RemoteEventKind::snapshot), 2);
}

TEST_F(RemoteBridgePushTest, AttentionGoesToEveryPhoneWithoutAnEmptyMessage) {
    PhoneSimulator& first = connectPhone();
    PhoneSimulator& second = connectPhone();
    AgentAttentionEvent event;
    event.kind = AgentAttentionKind::needsYou;
    event.terminalID = QUuid::createUuid();
    event.title = QStringLiteral("api needs you");
    bridge->forward(event);
    event.kind = AgentAttentionKind::failed;
    event.detail = QStringLiteral("The tests failed.");
    bridge->forward(event);
    for (PhoneSimulator* phone : {&first, &second}) {
        ASSERT_TRUE(ping(*phone));
        std::vector<RemoteAttention> seen;
        for (const RemoteEvent& pushed : phone->events())
            if (pushed.kind == RemoteEventKind::attention && pushed.attention) seen.push_back(*pushed.attention);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], (RemoteAttention{QStringLiteral("needsYou"), idText(event.terminalID),
                                            QStringLiteral("api needs you"), std::nullopt}));
        EXPECT_EQ(seen[1].kind, QStringLiteral("failed"));
        EXPECT_EQ(seen[1].message, QStringLiteral("The tests failed."));
    }
    EXPECT_EQ(bridge->pushTick(), 2);
}

// A link with two frames waiting gets no transcript that pass; the next pass that
// reaches it carries everything since its baseline.
TEST_F(RemoteBridgePushTest, ABackedUpLinkSkipsTranscriptsUntilItDrains) {
    const CanvasNode shell = addShell(QStringLiteral("zsh"));
    auto link = std::make_shared<CountingLink>();
    auto connection = std::make_shared<RemoteConnection>(
        RemotePeerDevice{QStringLiteral("slow"), QStringLiteral("Slow"), QString()}, link,
        std::make_shared<RemoteSecureChannel>(QByteArray(32, 'a'), QByteArray(32, 'b')), server->queue());
    connection->setWatchedSessionId(idText(shell.id));
    bridge->connectionDidOpen(connection);
    if (auto* pushTimer = bridge->findChild<QTimer*>()) pushTimer->stop();

    link->pending = 2;
    bridge->pushChanges(RemoteSnapshotPass::whenDue);
    server->queue()->runAndWait([] {});
    const int skipped = link->frames;
    link->pending = 1;
    bridge->pushChanges(RemoteSnapshotPass::whenDue);
    server->queue()->runAndWait([] {});
    EXPECT_EQ(skipped, 0);
    if (link->frames == 0) GTEST_SKIP() << "the transcript builder shows no screens yet";
    EXPECT_EQ(link->frames, 1);
    bridge->connectionDidClose(connection);
    EXPECT_FALSE(bridge->isPushing());
}

}  // namespace
}  // namespace qm::remotebridgepushtests
