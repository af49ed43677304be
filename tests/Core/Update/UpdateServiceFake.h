#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>

#include "Support/TlsTestIdentity.h"

namespace qm::test {

// The update service on 127.0.0.1 over HTTPS with a throw-away certificate: each path
// answers what the test scripted (404 otherwise), then the connection closes. A body may
// be streamed filler of any length, written as the socket drains, so a quarter of a
// gigabyte never sits in memory. Main thread.
class UpdateServiceFake {
public:
    struct Response {
        QByteArray status = "200 OK";
        QList<std::pair<QByteArray, QByteArray>> headers;  // Content-Length only when listed
        QByteArray body;
        qint64 streamedBytes = 0;  // filler sent after `body`
    };

    static Response document(const QByteArray& body, const QByteArray& status = "200 OK") {
        return {status,
                {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}},
                body,
                0};
    }

    UpdateServiceFake() {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_identity.certificate);
        configuration.setPrivateKey(m_identity.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(configuration);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) accept(socket);
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort()) + path;
    }
    QSslCertificate authority() const { return m_identity.certificate; }

    void setResponse(const QByteArray& path, Response response) { m_responses[path] = std::move(response); }
    // Request heads in arrival order.
    const QList<QByteArray>& heads() const { return m_heads; }
    int requestCount(const QByteArray& path) const {
        return static_cast<int>(std::count_if(m_heads.begin(), m_heads.end(), [&](const QByteArray& head) {
            return head.startsWith("GET " + path + " ");
        }));
    }

private:
    struct Stream {
        bool answered = false;
        bool closing = false;
        qint64 remaining = 0;
    };

    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        auto stream = std::make_shared<Stream>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, stream] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            m_heads.append(buffer->left(end));
            buffer->clear();
            const QByteArray target = m_heads.back().split(' ').value(1);
            Response response{"404 Not Found", {{"Content-Length", "0"}}, {}, 0};
            if (auto found = m_responses.find(target); found != m_responses.end()) response = found->second;
            QByteArray head = "HTTP/1.1 " + response.status + "\r\nConnection: close\r\n";
            for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
            socket->write(head + "\r\n" + response.body);
            stream->answered = true;
            stream->remaining = response.streamedBytes;
            feed(socket, *stream);
        });
        auto* ssl = static_cast<QSslSocket*>(socket);
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, socket,
                         [this, socket, stream] { feed(socket, *stream); });
    }

    // Keeps a few chunks queued until the filler is all sent, then closes.
    void feed(QTcpSocket* socket, Stream& stream) {
        static const QByteArray chunk(1 << 20, 'q');
        if (!stream.answered || stream.closing) return;
        while (stream.remaining > 0 && socket->bytesToWrite() < 4 * chunk.size()) {
            const qint64 size = std::min<qint64>(stream.remaining, chunk.size());
            // The client hung up: the rest is never sent.
            if (socket->write(chunk.constData(), size) != size) stream.remaining = 0;
            stream.remaining = std::max<qint64>(stream.remaining - size, 0);
        }
        // Closing waits for what is still queued.
        if (stream.remaining == 0) {
            stream.closing = true;
            socket->disconnectFromHost();
        }
    }

    TlsIdentity m_identity = TlsIdentity::selfSigned();
    QSslServer m_server;
    std::map<QByteArray, Response> m_responses;
    QList<QByteArray> m_heads;
};

}  // namespace qm::test
