#include <gtest/gtest.h>

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include "Foundation/Runtime/ManualClock.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteRelayAddress.h"
#include "RemoteKit/Transports/RemoteRelayAPI.h"
#include "RemoteKit/Transports/TestComputer.h"
#include "RemoteKit/Transports/TransportTestSupport.h"
#include "Support/FakeRelay.h"
#include "Support/PhoneSimulator.h"

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

namespace {

// A TestComputer listening on loopback: one web socket per phone connection.
class WebSocketComputer {
public:
    WebSocketComputer() : m_server(QStringLiteral("computer"), QWebSocketServer::NonSecureMode) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            socket->setParent(&m_server);
            // Each connection starts with a hello.
            computer.channel.reset();
            m_socket = socket;
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                             [this, socket](const QByteArray& frame) {
                                 for (const QByteArray& reply : computer.take(frame)) socket->sendBinaryMessage(reply);
                             });
        });
    }

    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    void push(const RemoteMessage& message) { m_socket->sendBinaryMessage(computer.seal(message)); }
    void hangUp() { m_socket->close(); }

    TestComputer computer;

private:
    QWebSocketServer m_server;
    QPointer<QWebSocket> m_socket;
};

// Answers through the relay room as the computer's peer "mac", until its stream ends.
QCoro::Task<void> serveRelay(RemoteRelayAPI api, TestComputer& computer, std::shared_ptr<bool> finished) {
    RemoteRelayStream stream = api.streamMessages(QStringLiteral("mac"), 1000);
    qint64 seq = 0;
    while (true) {
        auto next = stream.next();
        const auto message = co_await next;
        if (!message || !*message) break;
        QList<QByteArray> replies;
        for (const QString& text : (*message)->frames)
            for (QByteArray& reply : computer.take(RemoteEncodings::base64URLDecoded(text).value_or(QByteArray())))
                replies.append(std::move(reply));
        if (replies.isEmpty()) continue;
        auto sending = api.send((*message)->from, QStringLiteral("mac"), ++seq, replies, RemoteRelayAPI::Leaving::no);
        (void)co_await sending;
    }
    *finished = true;
}

RemotePairingInvite inviteFor(const TestComputer& computer) {
    RemotePairingInvite invite;
    invite.macId = computer.macId;
    invite.macName = computer.macName;
    invite.macPublicKey = computer.identity.publicKeyBase64();
    invite.token = QByteArray(32, '\x5a');
    return invite;
}

RemoteTranscript transcriptOf(const QString& id, const QString& text, std::optional<bool> delta) {
    RemoteTranscript transcript;
    transcript.sessionId = id;
    transcript.live = text;
    transcript.isDelta = delta;
    return transcript;
}

}  // namespace

TEST(RemotePhoneSimulatorTest, PairsOverTheWebSocketKeepsTheTranscriptAndHearsTheEnd) {
    ManualClock clock;
    WebSocketComputer desk;
    RemotePairingInvite invite = inviteFor(desk.computer);
    invite.endpoints = {desk.endpoint()};
    desk.computer.paired = false;
    desk.computer.tokens = {invite.token};
    PhoneSimulator phone(clock);
    EXPECT_FALSE(phone.scan(QStringLiteral("quillmere-remote://pair?v=1")));
    ASSERT_TRUE(phone.scan(invite.linkText()));
    ASSERT_TRUE(phone.paired().has_value());
    EXPECT_EQ(phone.paired()->macPublicKey, invite.macPublicKey);

    const auto ack = finish(phone.connectDirect());
    ASSERT_TRUE(ack && ack->has_value()) << describe(ack->error()).toStdString();
    EXPECT_EQ((*ack)->macName, QStringLiteral("Desk"));
    EXPECT_FALSE(phone.client().viaRelay());
    const auto pong = finish(phone.request(RemoteOp::ping));
    ASSERT_TRUE(pong && pong->has_value());

    RemoteEvent full;
    full.kind = RemoteEventKind::transcript;
    full.transcript = transcriptOf(QStringLiteral("card-1"), QStringLiteral("Thinking"), std::nullopt);
    desk.push(RemoteMessage{full});
    RemoteEvent delta = full;
    delta.transcript = transcriptOf(QStringLiteral("card-1"), QStringLiteral("Done"), true);
    desk.push(RemoteMessage{delta});
    ASSERT_TRUE(waitUntil([&] { return phone.events().size() == 2; }));
    ASSERT_TRUE(phone.transcript(QStringLiteral("card-1")).has_value());
    EXPECT_EQ(phone.transcript(QStringLiteral("card-1"))->live, QStringLiteral("Done"));
    EXPECT_FALSE(phone.transcript(QStringLiteral("card-1"))->isDelta.value_or(false));

    // Known now: a reconnect without the token is let in.
    desk.computer.paired = true;
    desk.computer.tokens.clear();
    const auto again = finish(phone.connectDirect(PhoneSimulator::Token::omit));
    ASSERT_TRUE(again && again->has_value()) << describe(again->error()).toStdString();
    desk.hangUp();
    ASSERT_TRUE(waitUntil([&] { return !phone.closes().empty(); }));
    EXPECT_EQ(phone.closes().size(), 1u);
    EXPECT_FALSE(phone.client().isConnected());
    phone.disconnect();
    QCoreApplication::processEvents();
}

TEST(RemotePhoneSimulatorTest, TalksThroughTheRelayAndKeepsTheLinkAlive) {
    ManualClock clock;
    FakeRelay relay;
    TestComputer computer;
    const RemoteRelayAddress room{relay.baseURL(QStringLiteral("/relay")), QStringLiteral("room-9"),
                                  QStringLiteral("key-9")};
    relay.addRoom(room.roomId, RemoteRelayAddress::keyHash(room.roomKey));
    auto served = std::make_shared<bool>(false);
    auto serving = serveRelay(RemoteRelayAPI(room), computer, served);
    ASSERT_TRUE(waitUntil([&] { return relay.openStreams(QStringLiteral("mac")) == 1; }));

    RemotePairingInvite invite = inviteFor(computer);
    invite.relay = room;
    computer.paired = false;
    computer.tokens = {invite.token};
    PhoneSimulator phone(clock);
    ASSERT_TRUE(phone.scan(invite.linkText()));
    ASSERT_TRUE(phone.paired()->relay.has_value());
    const auto ack = finish(phone.connectViaRelay(QStringLiteral("phone-a")));
    ASSERT_TRUE(ack && ack->has_value()) << describe(ack->error()).toStdString();
    EXPECT_TRUE(phone.client().viaRelay());
    const auto answered = finish(phone.request(RemoteOp::snapshot));
    ASSERT_TRUE(answered && answered->has_value());
    EXPECT_EQ(computer.requests.back().op, RemoteOp::snapshot);

    clock.advance(10s);
    // The ping that proved the link, the snapshot, and the keep-alive's ping.
    ASSERT_TRUE(waitUntil([&] { return computer.requests.size() == 3; }));
    EXPECT_EQ(computer.requests.back().op, RemoteOp::ping);
    // Answers come back in order: once this one is in, so is the ping's.
    ASSERT_TRUE(finish(phone.request(RemoteOp::snapshot)).value_or(std::unexpected(RemoteClientFailure())));
    clock.advance(8s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(phone.client().isConnected());

    phone.disconnect();
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = relay.sentTo(QStringLiteral("mac"));
        return !sent.empty() && sent.back().value(QStringLiteral("bye")).toBool();
    }));
    relay.endStreams(QStringLiteral("mac"), FakeRelay::StreamEnd::clean);
    ASSERT_TRUE(waitUntil([&] { return *served; }));
    EXPECT_TRUE(phone.closes().empty());
    // The keep-alive's cut-short sleep resumes from the event loop, while the clock lives.
    QCoreApplication::processEvents();
}
