#include <gtest/gtest.h>

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include "RemoteKit/Transports/RemoteWebSocketTransport.h"
#include "RemoteKit/Transports/TransportTestSupport.h"

using namespace qm;
using namespace qm::test;

namespace {

// The computer's side of one connection: a web-socket server on loopback that keeps the
// messages it got and the close code it saw.
class LoopbackPeer {
public:
    LoopbackPeer() : m_server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            m_socket = m_server.nextPendingConnection();
            m_socket->setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
            QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket,
                             [this](const QByteArray& message) { binary.push_back(message); });
            QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket,
                             [this](const QString& message) { text.push_back(message); });
            QObject::connect(m_socket, &QWebSocket::disconnected, m_socket,
                             [this] { closeCode = m_socket->closeCode(); });
        });
    }

    ~LoopbackPeer() { delete m_socket; }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/remote").arg(m_server.serverPort())); }
    QWebSocket* socket() {
        waitUntil([&] { return m_socket != nullptr; });
        return m_socket;
    }

    std::vector<QByteArray> binary;
    std::vector<QString> text;
    std::optional<QWebSocketProtocol::CloseCode> closeCode;

private:
    QWebSocketServer m_server;
    QWebSocket* m_socket = nullptr;
};

}  // namespace

TEST(RemoteWebSocketTransportTest, FramesTravelWholeBothWays) {
    LoopbackPeer peer;
    auto transport = std::make_shared<RemoteWebSocketTransport>(peer.url());
    EXPECT_FALSE(transport->needsKeepAlive());
    // A receive is pending while the frame goes out: the socket takes both.
    auto received = start(transport->receive());
    const QByteArray frame("\x00\x01sealed\xff", 9);
    const auto sent = finish(transport->send(frame));
    ASSERT_TRUE(sent && sent->has_value());
    ASSERT_TRUE(waitUntil([&] { return !peer.binary.empty(); }));
    EXPECT_EQ(peer.binary, std::vector<QByteArray>{frame});
    EXPECT_TRUE(peer.text.empty());

    peer.socket()->sendTextMessage(QStringLiteral("abc"));
    ASSERT_TRUE(waitUntil([&] { return received->has_value(); }));
    ASSERT_TRUE(received->value().has_value());
    EXPECT_EQ(received->value()->bytes, QByteArray("abc"));
    peer.socket()->sendBinaryMessage(frame);
    const auto next = finish(transport->receive());
    ASSERT_TRUE(next && next->has_value());
    EXPECT_EQ((*next)->bytes, frame);
    transport->close();
}

TEST(RemoteWebSocketTransportTest, CloseFailsThePendingReceiveAndSaysNormalClosure) {
    LoopbackPeer peer;
    auto transport = std::make_shared<RemoteWebSocketTransport>(peer.url());
    ASSERT_TRUE(finish(transport->send("hello")));
    ASSERT_NE(peer.socket(), nullptr);
    auto received = start(transport->receive());
    transport->close();
    ASSERT_TRUE(waitUntil([&] { return received->has_value(); }));
    EXPECT_FALSE(received->value().has_value());
    ASSERT_TRUE(waitUntil([&] { return peer.closeCode.has_value(); }));
    EXPECT_EQ(*peer.closeCode, QWebSocketProtocol::CloseCodeNormal);
    const auto later = finish(transport->send("late"));
    ASSERT_TRUE(later);
    EXPECT_FALSE(later->has_value());
}

TEST(RemoteWebSocketTransportTest, AMessageOverThirtyTwoMebibytesFailsTheReceive) {
    LoopbackPeer peer;
    auto transport = std::make_shared<RemoteWebSocketTransport>(peer.url());
    ASSERT_TRUE(finish(transport->send("hello")));
    peer.socket()->sendBinaryMessage(QByteArray(RemoteWebSocketTransport::maximumMessageBytes + 1, 'x'));
    const auto received = finish(transport->receive(), std::chrono::seconds(60));
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->has_value());
}

TEST(RemoteWebSocketTransportTest, NoListenerFailsTheFirstSend) {
    std::optional<quint16> port;
    {
        QWebSocketServer server(QStringLiteral("gone"), QWebSocketServer::NonSecureMode);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    }
    auto transport = std::make_shared<RemoteWebSocketTransport>(QUrl(QStringLiteral("ws://127.0.0.1:%1/remote").arg(*port)));
    const auto sent = finish(transport->send("hello"));
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->has_value());
}

TEST(RemoteRelayErrorTest, DescriptionsAndEquality) {
    const QString pairing =
        QStringLiteral("This pairing no longer opens your computer's relay. Scan a new code on the computer.");
    EXPECT_EQ(describe(RemoteRelayError::rejected(404, QStringLiteral("anything"))), pairing);
    EXPECT_EQ(describe(RemoteRelayError::rejected(401, QString())), pairing);
    EXPECT_EQ(describe(RemoteRelayError::rejected(500, QStringLiteral("error"))),
              QStringLiteral("The relay refused the request (500 error)."));
    EXPECT_EQ(describe(RemoteRelayError::rejected(503, QStringLiteral("stream"))),
              QStringLiteral("The relay refused the request (503 stream)."));
    EXPECT_EQ(describe(RemoteRelayError::closed()), QStringLiteral("The relay connection closed."));
    EXPECT_EQ(RemoteRelayError::rejected(409, QStringLiteral("a")), RemoteRelayError::rejected(409, QStringLiteral("a")));
    EXPECT_NE(RemoteRelayError::rejected(409, QStringLiteral("a")), RemoteRelayError::rejected(409, QStringLiteral("b")));
    EXPECT_NE(RemoteRelayError::rejected(409, QStringLiteral("a")), RemoteRelayError::rejected(410, QStringLiteral("a")));
    EXPECT_EQ(RemoteRelayError::closed(), RemoteRelayError::closed());
    EXPECT_NE(RemoteRelayError::closed(), RemoteRelayError::rejected(0, QString()));
}
