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

void LoopbackModelHub::serve(const QString& file, QByteArray bytes) {
    m_files.insert(file, std::move(bytes));
    m_etags.remove(file);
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
    if (!m_etags.contains(name))
        m_etags.insert(name, weights
                                 ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()
                                 : QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes,
                                                            QCryptographicHash::Sha1)
                                       .toHex());
    const QByteArray etag = m_etags.value(name);
    QByteArray head;
    const QByteArray shownTag = etagFor.value(name, '"' + etag + '"');
    if (!shownTag.isEmpty()) head += "ETag: " + shownTag + "\r\n";
    if (!commitHeader.isEmpty()) head += "X-Repo-Commit: " + commitHeader + "\r\n";
    const auto sized = [](bool declared, qint64 size) {
        return declared ? "Content-Length: " + QByteArray::number(size) + "\r\n" : QByteArray("Connection: close\r\n");
    };
    if (request.method == "HEAD") {
        socket.write("HTTP/1.1 200 OK\r\n" + head + sized(headDeclaresSize, bytes.size()) + "\r\n");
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
    socket.write("HTTP/1.1 " + status + "\r\n" + head + sized(getDeclaresSize, body.size()) + "\r\n");
    if (weights && cutAfter >= 0) {
        socket.write(body.left(cutAfter));
        cutAfter = -1;
        socket.flush();
        socket.disconnectFromHost();
        return;
    }
    socket.write(body);
    if (endlessBodies) {
        runOn(socket);
    } else if (!getDeclaresSize) {
        socket.disconnectFromHost();
    }
}

void LoopbackModelHub::runOn(QTcpSocket& socket) {
    // A piece more each time the last has gone out, until the client hangs up.
    static const QByteArray piece(256 * 1024, 'X');
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [this, &socket] {
        if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesToWrite() > piece.size()) return;
        socket.write(piece);
        runOnSent += piece.size();
    });
    socket.write(piece);
    runOnSent += piece.size();
}

}  // namespace qm::test
