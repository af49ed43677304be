#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QString>

#include "Support/TlsTestIdentity.h"

namespace qm::test {

// An HTTPS server on 127.0.0.1 that answers each request head with the raw bytes the
// test scripts and then closes, or stays silent when the script gives none.
class RawHttpsServer {
public:
    explicit RawHttpsServer(const TlsIdentity& identity) {
        serveLocally(m_server, identity, [this](QTcpSocket* socket) { accept(socket); });
    }

    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort()) + path;
    }

    std::function<std::optional<QByteArray>(const QByteArray& head)> answer;
    QList<QByteArray> heads;

private:
    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            heads.append(buffer->left(end));
            buffer->clear();
            if (const std::optional<QByteArray> bytes = answer(heads.back())) {
                socket->write(*bytes);
                socket->disconnectFromHost();
            }
        });
    }

    QSslServer m_server;
};

}  // namespace qm::test
