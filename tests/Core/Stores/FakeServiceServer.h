#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include "Support/LoopbackHttpRequest.h"
#include "Support/TlsTestIdentity.h"

namespace qm::test {

// A tiny HTTP/1.1 server on 127.0.0.1, plain or over TLS, that records each
// request and answers every one with the same status and an empty body.
class FakeServiceServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;  // names lower-cased
        QByteArray body;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    // Plain http.
    FakeServiceServer() : m_server(std::make_unique<QTcpServer>()) { listen(); }

    // https, presenting `identity`.
    explicit FakeServiceServer(const TlsIdentity& identity) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(identity.certificate);
        configuration.setPrivateKey(identity.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
        server->setSslConfiguration(configuration);
        QObject::connect(server.get(), &QSslServer::startedEncryptionHandshake, server.get(),
                         [this] { ++m_handshakes; });
        m_server = std::move(server);
        m_https = true;
        listen();
    }

    QString baseURL() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_server->serverPort());
    }
    void setStatus(int status) { m_status = status; }
    const std::vector<Request>& requests() const { return m_requests; }
    // TLS handshakes clients began, whether or not they finished.
    int handshakes() const { return m_handshakes; }

private:
    void listen() {
        // A TLS connection is handed over only once its handshake is done.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) accept(socket);
        });
        EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost, 0)) << m_server->errorString().toStdString();
    }

    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket, buffer] {
            buffer->append(socket->readAll());
            std::optional<LoopbackHttpRequest> parsed = takeHttpRequest(*buffer);
            if (!parsed) return;
            buffer->clear();
            Request request{parsed->method, parsed->target, parsed->headers, parsed->body};
            m_requests.push_back(std::move(request));
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) +
                          " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
        // The request may have come with the end of the handshake.
        if (socket->bytesAvailable() > 0) read();
    }

    std::unique_ptr<QTcpServer> m_server;
    bool m_https = false;
    int m_status = 200;
    int m_handshakes = 0;
    std::vector<Request> m_requests;
};

}  // namespace qm::test
