#pragma once

#include <memory>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QString>

#include "Support/TlsTestIdentity.h"

namespace qm::test {

// An npm registry on 127.0.0.1 over TLS, presenting a throw-away certificate that only the
// test trusts: it serves the bytes the test put at a path, answers 404 elsewhere, and records
// every path asked for. One request per connection. Main thread only.
class FakeNpmRegistry {
public:
    explicit FakeNpmRegistry(const TlsIdentity& identity) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(identity.certificate);
        configuration.setPrivateKey(identity.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(configuration);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) accept(socket);
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    // "https://127.0.0.1:<port>/", laid out as npm's registry is.
    QString registry() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_server.serverPort()); }

    // Path (from "/") to the body served there.
    QHash<QByteArray, QByteArray> files;
    QList<QByteArray> requestedPaths;

private:
    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QByteArray path = words.value(1);
            requestedPaths.append(path);
            const auto found = files.constFind(path);
            const QByteArray body = found == files.constEnd() ? QByteArray("not found") : *found;
            const QByteArray status = found == files.constEnd() ? "404 Not Found" : "200 OK";
            socket->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n" +
                          "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
};

}  // namespace qm::test
