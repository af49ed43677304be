#pragma once

#include <algorithm>
#include <memory>
#include <ostream>
#include <utility>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include "Core/Update/UpdatePublication.h"
#include "Support/TlsTestIdentity.h"

namespace qm {

// A phase as a failure message shows it.
inline void PrintTo(const UpdatePhase& phase, std::ostream* out) {
    static const char* const names[] = {"idle", "checking", "downloading", "installing", "failed"};
    *out << names[static_cast<int>(phase.kind)];
    if (phase.kind == UpdatePhase::Kind::downloading) *out << "(" << phase.progress << ")";
    if (phase.kind == UpdatePhase::Kind::failed) *out << "(\"" << phase.message.toStdString() << "\")";
}

}  // namespace qm

namespace qm::test {

// A release as the fake's feed or catalog describes it; `buildAsNumber` writes the build's
// integer value as a JSON number, which a reader must refuse.
struct ReleaseDocument {
    QString version = QStringLiteral("1.5");
    qint64 build = 231;
    QString notes = QStringLiteral("Faster start.");
    bool buildAsNumber = false;
};

// The update service and the archive host on 127.0.0.1 over HTTPS (a fresh self-signed
// certificate unless one is given), on the main loop. Each path answers its scripted
// response (404 when none), then the connection closes; a held path keeps its requests
// waiting until released. A body may end in streamed filler of any length, written as the
// socket drains, so a quarter of a gigabyte never sits in memory.
class FakeUpdateService {
public:
    struct Response {
        QByteArray status = "200 OK";
        QList<std::pair<QByteArray, QByteArray>> headers;  // Content-Length only when listed
        QByteArray body;
        qint64 streamedBytes = 0;  // filler sent after `body`
    };

    // A whole body of `type` with its length announced.
    static Response reply(const QByteArray& body, const QByteArray& type = "application/json",
                          const QByteArray& status = "200 OK") {
        return {status, {{"Content-Type", type}, {"Content-Length", QByteArray::number(body.size())}}, body, 0};
    }

    static inline const QByteArray feedPath = "/api/releases/latest";
    static inline const QByteArray archivePath = "/downloads/quillmere-1.5.zip";
    static QByteArray catalogPath(qint64 build) { return "/api/releases/build-" + QByteArray::number(build); }

    // `identity` may be shared with another fake, so that one authority file trusts both.
    explicit FakeUpdateService(TlsIdentity identity = TlsIdentity::selfSigned()) : m_identity(std::move(identity)) {
        serveLocally(m_server, m_identity, [this](QTcpSocket* socket) { accept(socket); });
    }

    QUrl base() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort())); }
    QUrl url(const QString& path) const { return QUrl(base().toString() + path); }
    const QSslCertificate& authority() const { return m_identity.certificate; }

    // A document whose archive lies at `archivePath` here.
    QByteArray document(const ReleaseDocument& release) const {
        const auto typed = [](const char* type, const QJsonValue& value) {
            return QJsonObject{{QLatin1String(type), value}};
        };
        QJsonObject build = typed("integerValue", QString::number(release.build));
        if (release.buildAsNumber) build = typed("integerValue", double(release.build));
        const QJsonObject fields{
            {QStringLiteral("version"), typed("stringValue", release.version)},
            {QStringLiteral("build"), build},
            {QStringLiteral("url"), typed("stringValue", url(QString::fromLatin1(archivePath)).toString())},
            {QStringLiteral("notes"), typed("stringValue", release.notes)},
            {QStringLiteral("publishedAt"), typed("timestampValue", QStringLiteral("2026-12-01T10:00:00Z"))},
        };
        return QJsonDocument(QJsonObject{{QStringLiteral("fields"), fields}}).toJson(QJsonDocument::Compact);
    }
    // The feed and the release's catalog entry agree on it.
    void offer(const ReleaseDocument& release) {
        set(feedPath, reply(document(release)));
        set(catalogPath(release.build), reply(document(release)));
    }

    void set(const QByteArray& path, Response response) { m_responses.insert(path, std::move(response)); }
    void hold(const QByteArray& path) { m_held.insert(path); }
    void release(const QByteArray& path) {
        m_held.remove(path);
        for (const QPointer<QTcpSocket>& socket : m_waiting.take(path))
            if (socket) answer(socket, path);
    }

    // Request heads in arrival order.
    const QList<QByteArray>& heads() const { return m_heads; }
    int requests(const QByteArray& path) const {
        return static_cast<int>(std::count_if(
            m_heads.begin(), m_heads.end(), [&](const QByteArray& head) { return head.split(' ').value(1) == path; }));
    }

private:
    struct Stream {
        qint64 remaining = 0;
        bool closing = false;
    };

    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            m_heads.append(buffer->left(end));
            buffer->clear();
            const QByteArray path = m_heads.back().split(' ').value(1);
            if (m_held.contains(path))
                m_waiting[path].append(socket);
            else
                answer(socket, path);
        });
    }

    void answer(QTcpSocket* socket, const QByteArray& path) {
        const Response response = m_responses.value(path, reply("missing", "text/plain", "404 Not Found"));
        QByteArray head = "HTTP/1.1 " + response.status + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        socket->write(head + "\r\n" + response.body);
        auto stream = std::make_shared<Stream>(Stream{response.streamedBytes});
        auto* ssl = static_cast<QSslSocket*>(socket);
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, socket, [socket, stream] { feed(socket, *stream); });
        feed(socket, *stream);
    }

    // Keeps a few chunks queued until the filler is all sent, then closes.
    static void feed(QTcpSocket* socket, Stream& stream) {
        static const QByteArray chunk(1 << 20, 'q');
        if (stream.closing) return;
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

    TlsIdentity m_identity;
    QSslServer m_server;
    QHash<QByteArray, Response> m_responses;
    QSet<QByteArray> m_held;
    QHash<QByteArray, QList<QPointer<QTcpSocket>>> m_waiting;
    QList<QByteArray> m_heads;
};

}  // namespace qm::test
