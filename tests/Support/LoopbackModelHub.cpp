#include "Support/LoopbackModelHub.h"

#include <memory>

#include <QCryptographicHash>
#include <QTcpSocket>

#include "Support/LoopbackHttpRequest.h"

namespace qm::test {

LoopbackModelHub::LoopbackModelHub(const QStringList& files) {
    for (const QString& name : files)
        m_files.insert(name, name == QLatin1String("model.safetensors") ? QByteArray(3'000'000, 'w')
                                                                        : ("{\"file\": \"" + name.toUtf8() + "\"}"));
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                while (auto request = takeHttpRequest(*buffer)) answer(*socket, *request);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString LoopbackModelHub::endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

void LoopbackModelHub::answer(QTcpSocket& socket, const LoopbackHttpRequest& request) {
    const QString name = QString::fromUtf8(request.target.mid(request.target.lastIndexOf('/') + 1));
    if (!m_files.contains(name)) {
        socket.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const QByteArray& bytes = m_files[name];
    const bool weights = name == QLatin1String("model.safetensors");
    const QByteArray etag = weights
                                ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()
                                : QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes,
                                                           QCryptographicHash::Sha1)
                                      .toHex();
    QByteArray head = "ETag: \"" + etag + "\"\r\nX-Repo-Commit: " + commit + "\r\n";
    if (request.method == "HEAD") {
        socket.write("HTTP/1.1 200 OK\r\n" + head + "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n");
        return;
    }
    QByteArray body = bytes;
    if (weights && damaged) body[body.size() / 2] = 'x';
    QByteArray status = "200 OK";
    const QByteArray range = request.headers.value("range");
    if (weights) rangesAsked.append(range);
    qint64 from = 0;
    if (range.startsWith("bytes=")) {
        from = range.mid(6, range.indexOf('-') - 6).toLongLong();
        status = "206 Partial Content";
        head += "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(body.size() - 1) + '/' +
                QByteArray::number(body.size()) + "\r\n";
    }
    body = body.mid(from);
    socket.write("HTTP/1.1 " + status + "\r\n" + head + "Content-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n");
    if (weights && cutAfter >= 0) {
        socket.write(body.left(cutAfter));
        cutAfter = -1;
        socket.flush();
        socket.disconnectFromHost();
        return;
    }
    socket.write(body);
}

}  // namespace qm::test
