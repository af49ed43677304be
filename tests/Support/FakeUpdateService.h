#pragma once

#include <memory>
#include <ostream>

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

// The update service and the archive host on 127.0.0.1 (a fresh self-signed certificate),
// on the main loop: each path answers its scripted response (404 when none); a held path
// keeps its requests waiting until released.
class FakeUpdateService {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    static inline const QByteArray feedPath = "/api/releases/latest";
    static inline const QByteArray archivePath = "/downloads/quillmere-1.5.zip";
    static QByteArray catalogPath(qint64 build) { return "/api/releases/build-" + QByteArray::number(build); }

    // `identity` may be shared with another fake, so that one authority file trusts both.
    explicit FakeUpdateService(TlsIdentity identity = TlsIdentity::selfSigned()) : m_identity(std::move(identity)) {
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
        set(feedPath, {200, document(release)});
        set(catalogPath(release.build), {200, document(release)});
    }

    void set(const QByteArray& path, Response response) { m_responses.insert(path, std::move(response)); }
    void hold(const QByteArray& path) { m_held.insert(path); }
    void release(const QByteArray& path) {
        m_held.remove(path);
        for (QTcpSocket* socket : m_waiting.take(path))
            if (socket) answer(socket, path);
    }
    int requests(const QByteArray& path) const { return m_requests.value(path); }
    int allRequests() const {
        int total = 0;
        for (int count : m_requests) total += count;
        return total;
    }

private:
    void accept(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            const QByteArray path = buffer->split(' ').value(1);
            buffer->clear();
            ++m_requests[path];
            if (m_held.contains(path))
                m_waiting[path].append(socket);
            else
                answer(socket, path);
        });
    }

    void answer(QTcpSocket* socket, const QByteArray& path) {
        const Response response = m_responses.value(path, Response{404, "missing", "text/plain"});
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) +
                           " Scripted\r\nContent-Type: " + response.contentType +
                           "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + response.body;
        socket->write(bytes);
        socket->disconnectFromHost();
    }

    TlsIdentity m_identity;
    QSslServer m_server;
    QHash<QByteArray, Response> m_responses;
    QSet<QByteArray> m_held;
    QHash<QByteArray, QList<QPointer<QTcpSocket>>> m_waiting;
    QHash<QByteArray, int> m_requests;
};

}  // namespace qm::test
