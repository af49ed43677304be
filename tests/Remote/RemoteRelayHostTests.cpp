#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Host/RemoteRelayHost.h"
#include "Remote/Host/RemoteRelayLink.h"
#include "Remote/Host/RemoteRequestHandling.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteHandshake.h"
#include "Support/FakeRelay.h"
#include "Support/TestSupport.h"

namespace qm::remoterelayhosttests {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::waitUntil;

const QString kRelayDown = QStringLiteral("Can't reach the Quillmere relay. Retrying…");

class AnsweringHandler final : public RemoteRequestHandling {
public:
    QCoro::Task<RemoteResponse> handle(RemoteRequest request, std::shared_ptr<RemoteConnection> connection) override {
        (void)connection;
        ++handled;
        co_return RemoteResponse(request.id, true);
    }
    void connectionDidOpen(const std::shared_ptr<RemoteConnection>& connection) override { (void)connection; }
    void connectionDidClose(const std::shared_ptr<RemoteConnection>& connection) override {
        closed.append(connection->device.id);
    }

    int handled = 0;
    QStringList closed;
};

// A phone that speaks to the computer through the fake relay's room.
class RelayPhone {
public:
    RelayPhone(FakeRelay& relay, QString room, QString peer) : m_relay(relay), m_room(room), m_peer(peer) {}

    void say(const QList<QByteArray>& frames, bool bye = false) {
        QJsonArray texts;
        for (const QByteArray& frame : frames) texts.append(RemoteEncodings::base64URLEncoded(frame));
        m_relay.deliver(m_room, QStringLiteral("mac"),
                        {{QStringLiteral("from"), m_peer},
                         {QStringLiteral("seq"), ++m_seq},
                         {QStringLiteral("frames"), texts},
                         {QStringLiteral("bye"), bye}});
    }
    std::optional<QByteArray> nextFrame() {
        const auto arrived = [&] {
            while (m_frames.isEmpty() && m_messagesRead < m_relay.sentTo(m_peer).size()) {
                for (const QJsonValue& text :
                     m_relay.sentTo(m_peer).at(m_messagesRead++).value(QLatin1String("frames")).toArray())
                    m_frames.append(RemoteEncodings::base64URLDecoded(text.toString()).value_or(QByteArray()));
            }
            return !m_frames.isEmpty();
        };
        if (!waitUntil(arrived)) return std::nullopt;
        return m_frames.takeFirst();
    }
    bool pair(const QString& macKey, const QByteArray& token) {
        auto handshake = RemoteClientHandshake::make(m_identity, m_peer, m_peer, macKey, token);
        if (!handshake) return false;
        say({handshake->helloData()});
        const std::optional<QByteArray> reply = nextFrame();
        if (!reply) return false;
        auto finished = handshake->finish(*reply);
        if (!finished) return false;
        m_channel = finished->channel;
        // The computer counts the link, and keeps the pairing, once a sealed frame opens.
        return ask(0).has_value();
    }
    std::optional<RemoteResponse> ask(qint64 id) {
        say({*m_channel->seal(RemoteMessage{RemoteRequest{id, RemoteOp::ping, {}}})});
        const std::optional<QByteArray> frame = nextFrame();
        if (!frame) return std::nullopt;
        auto message = m_channel->openMessage(*frame);
        if (!message || !message->response()) return std::nullopt;
        return *message->response();
    }

private:
    FakeRelay& m_relay;
    QString m_room;
    QString m_peer;
    RemoteIdentity m_identity = RemoteIdentity::generate();
    std::shared_ptr<RemoteSecureChannel> m_channel;
    qint64 m_seq = 0;
    std::size_t m_messagesRead = 0;
    QList<QByteArray> m_frames;
};

class RemoteRelayHostTest : public ::testing::Test {
protected:
    RemoteRelayHostTest() {
        auto opened = RemoteDeviceStore::open(m_dir.filePath(QStringLiteral("RemoteControl")), m_clock, m_secrets);
        EXPECT_TRUE(opened.has_value());
        m_store = *opened;
        m_server = std::make_unique<RemoteControlServer>(m_store, QStringLiteral("Studio"), m_clock, nullptr);
        m_server->setHandler(&m_handler);
        m_host = RemoteRelayHost::make(address(), *m_server, m_clock);
    }
    ~RemoteRelayHostTest() override {
        m_host->stop();
        // The loops end on the queue once they see the stop.
        EXPECT_TRUE(waitUntil([&] { return m_host.use_count() == 1; }));
        m_host.reset();
    }

    RemoteRelayAddress address() const { return {m_relay.baseURL(), m_store->roomId(), m_store->roomKey()}; }
    QByteArray token() { return m_store->makeInvite(QStringLiteral("Studio"), {}, std::nullopt)->token; }
    // The limits are hang guards, long enough for a busy machine: each step is a round
    // trip over loopback sockets and threads.
    bool connected() {
        return waitUntil(
            [&] { return m_server->status().relayConnected && m_relay.openStreams(QStringLiteral("mac")) == 1; }, 30s);
    }
    // Waits until the loop sleeps on the clock beside the sweeper.
    bool sleeping() {
        return waitUntil([&] { return m_clock.pendingTimers() == 2; }, 30s);
    }

    FakeRelay m_relay;
    QTemporaryDir m_dir;
    ManualClock m_clock;
    InMemorySecretStore m_secrets;
    AnsweringHandler m_handler;
    std::shared_ptr<RemoteDeviceStore> m_store;
    std::unique_ptr<RemoteControlServer> m_server;
    std::shared_ptr<RemoteRelayHost> m_host;
};

TEST_F(RemoteRelayHostTest, ThePhonePairsThroughTheRoomAndItsPingRunsThroughTheHost) {
    m_host->start();
    ASSERT_TRUE(connected());
    const std::vector<FakeRelay::Request> registered = m_relay.requestsOf(QStringLiteral("room"));
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered.front().method, QByteArray("PUT"));
    EXPECT_EQ(registered.front().json().value(QLatin1String("keyHash")).toString(),
              RemoteRelayAddress::keyHash(m_store->roomKey()));
    EXPECT_EQ(registered.front().bearer(), m_store->roomKey());
    EXPECT_EQ(registered.front().headers.value("user-agent"), QByteArray("QuillmereRemote/1"));
    EXPECT_EQ(m_relay.requestsOf(QStringLiteral("stream")).front().query(QStringLiteral("peer")),
              QStringLiteral("mac"));

    RelayPhone phone(m_relay, m_store->roomId(), QStringLiteral("conn-1"));
    ASSERT_TRUE(phone.pair(m_store->identity().publicKeyBase64(), token()));
    const auto answer = phone.ask(1);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    // The pairing's first ping and this one.
    EXPECT_EQ(m_handler.handled, 2);
    EXPECT_EQ(m_store->devices().size(), 1);
    for (const QJsonObject& sent : m_relay.sentTo(QStringLiteral("conn-1")))
        EXPECT_EQ(sent.value(QLatin1String("from")).toString(), QStringLiteral("mac"));

    // A goodbye ends the connection; none goes back.
    const std::size_t sentBefore = m_relay.sentTo(QStringLiteral("conn-1")).size();
    phone.say({}, true);
    EXPECT_TRUE(waitUntil([&] { return m_handler.closed == QStringList{QStringLiteral("conn-1")}; }));
    EXPECT_EQ(m_relay.sentTo(QStringLiteral("conn-1")).size(), sentBefore);
}

TEST_F(RemoteRelayHostTest, ThirtyThreeFramesLeaveAsThirtyTwoThenOneUnderRisingNumbers) {
    m_host->start();
    ASSERT_TRUE(connected());
    auto link = std::make_shared<RemoteRelayLink>(QStringLiteral("conn-9"), m_host, m_clock.uptime());
    int completed = 0;
    m_server->queue()->runAndWait([&] {
        for (int i = 0; i < 33; ++i)
            link->sendFrame(QByteArray(100, char('a' + i % 26)), [&completed] { ++completed; });
        EXPECT_EQ(link->backlog(), 34);
    });
    ASSERT_TRUE(waitUntil([&] { return m_relay.sentTo(QStringLiteral("conn-9")).size() == 2; }));
    const std::vector<QJsonObject> sent = m_relay.sentTo(QStringLiteral("conn-9"));
    EXPECT_EQ(sent.at(0).value(QLatin1String("seq")).toInteger(), 1);
    EXPECT_EQ(sent.at(0).value(QLatin1String("frames")).toArray().size(), 32);
    EXPECT_EQ(sent.at(1).value(QLatin1String("seq")).toInteger(), 2);
    EXPECT_EQ(sent.at(1).value(QLatin1String("frames")).toArray().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return completed == 33; }));

    // Closing says goodbye once, under the next number; later frames are refused at once.
    m_server->queue()->runAndWait([&] {
        link->close();
        link->close();
        link->sendFrame("late", [&completed] { ++completed; });
    });
    EXPECT_EQ(completed, 34);
    ASSERT_TRUE(waitUntil([&] { return m_relay.sentTo(QStringLiteral("conn-9")).size() == 3; }));
    const QJsonObject bye = m_relay.sentTo(QStringLiteral("conn-9")).at(2);
    EXPECT_TRUE(bye.value(QLatin1String("bye")).toBool());
    EXPECT_EQ(bye.value(QLatin1String("seq")).toInteger(), 3);
}

TEST_F(RemoteRelayHostTest, AnUnreachableRelayIsRetriedAfterOneTwoFourEightAndSixteenSeconds) {
    for (int i = 0; i < 5; ++i) m_relay.answerNext(QStringLiteral("room"), 503);
    m_host->start();
    const Nanoseconds pauses[] = {1s, 2s, 4s, 8s, 16s};
    for (std::size_t failed = 1; failed <= 5; ++failed) {
        SCOPED_TRACE(failed);
        ASSERT_TRUE(waitUntil([&] { return m_relay.requestsOf(QStringLiteral("room")).size() == failed; }));
        ASSERT_TRUE(sleeping());
        EXPECT_EQ(m_server->status().relayError, kRelayDown);
        EXPECT_FALSE(m_server->status().relayConnected);
        m_clock.advance(pauses[failed - 1] - 1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_relay.requestsOf(QStringLiteral("room")).size(), failed);
        m_clock.advance(1ms);
    }
    ASSERT_TRUE(connected());
    EXPECT_EQ(m_relay.requestsOf(QStringLiteral("room")).size(), 6u);
    EXPECT_EQ(m_server->status().relayError, std::nullopt);
}

TEST_F(RemoteRelayHostTest, AStreamThatFindsNoRoomRegistersAgainAndOtherFailuresDoNot) {
    const auto streams = [&] { return m_relay.requestsOf(QStringLiteral("stream")).size(); };
    const auto rooms = [&] { return m_relay.requestsOf(QStringLiteral("room")).size(); };
    m_host->start();
    ASSERT_TRUE(connected());
    // A clean end is reopened at once.
    m_relay.endStreams(QStringLiteral("mac"), FakeRelay::StreamEnd::clean);
    ASSERT_TRUE(waitUntil([&] { return streams() == 2 && m_relay.openStreams(QStringLiteral("mac")) == 1; }));

    m_relay.answerNext(QStringLiteral("stream"), 401);
    m_relay.endStreams(QStringLiteral("mac"));
    ASSERT_TRUE(sleeping());
    EXPECT_TRUE(waitUntil([&] { return m_server->status().relayError == kRelayDown; }));
    m_clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return streams() == 3; }));
    ASSERT_TRUE(sleeping());
    m_clock.advance(2s);
    ASSERT_TRUE(connected());
    EXPECT_EQ(streams(), 4u);
    EXPECT_EQ(rooms(), 1u);

    m_relay.answerNext(QStringLiteral("stream"), 404);
    m_relay.endStreams(QStringLiteral("mac"));
    ASSERT_TRUE(sleeping());
    m_clock.advance(4s);
    ASSERT_TRUE(waitUntil([&] { return streams() == 5; }));
    ASSERT_TRUE(sleeping());
    EXPECT_EQ(rooms(), 1u);
    m_clock.advance(8s);
    ASSERT_TRUE(waitUntil([&] { return rooms() == 2; }));
    EXPECT_TRUE(connected());
}

TEST_F(RemoteRelayHostTest, APhoneSilentForMoreThanNinetySecondsIsSwept) {
    m_host->start();
    ASSERT_TRUE(connected());
    RelayPhone phone(m_relay, m_store->roomId(), QStringLiteral("conn-1"));
    ASSERT_TRUE(phone.pair(m_store->identity().publicKeyBase64(), token()));
    ASSERT_TRUE(waitUntil([&] { return m_server->status().connectedDeviceIds.size() == 1; }));
    // Sweeps at 30, 60 and 90 s keep it; the one at 120 s finds it 120 s silent.
    for (int sweep = 0; sweep < 3; ++sweep) {
        ASSERT_TRUE(waitUntil([&] { return m_clock.pendingTimers() == 1; }));
        m_clock.advance(30s);
    }
    ASSERT_TRUE(waitUntil([&] { return m_clock.pendingTimers() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_server->status().connectedDeviceIds.size(), 1);
    m_clock.advance(30s);
    EXPECT_TRUE(waitUntil([&] { return m_server->status().connectedDeviceIds.isEmpty(); }));
    EXPECT_EQ(m_handler.closed, QStringList{QStringLiteral("conn-1")});
}

TEST_F(RemoteRelayHostTest, StoppingClosesTheRelayLinksAndReportsTheRelayOff) {
    m_host->start();
    ASSERT_TRUE(connected());
    RelayPhone phone(m_relay, m_store->roomId(), QStringLiteral("conn-1"));
    ASSERT_TRUE(phone.pair(m_store->identity().publicKeyBase64(), token()));
    // The fake relay answers on this thread, so nothing here waits for it.
    m_host->announce(QStringLiteral("paused"), 0ms);
    ASSERT_TRUE(waitUntil([&] { return m_relay.requestsOf(QStringLiteral("presence")).size() == 1; }));
    EXPECT_EQ(m_relay.requestsOf(QStringLiteral("presence")).front().json().value(QLatin1String("state")).toString(),
              QStringLiteral("paused"));
    m_host->stop();
    EXPECT_TRUE(waitUntil(
        [&] { return !m_server->status().relayConnected && m_server->status().connectedDeviceIds.isEmpty(); }));
    EXPECT_EQ(m_handler.closed, QStringList{QStringLiteral("conn-1")});
    // The acknowledgement and the answer to the first ping, and no goodbye on stop.
    EXPECT_EQ(m_relay.sentTo(QStringLiteral("conn-1")).size(), 2u);
}

}  // namespace
}  // namespace qm::remoterelayhosttests
