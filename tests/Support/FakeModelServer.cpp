#include "Support/FakeModelServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace qm::test {

QString FakeModelServer::Request::path() const { return QUrl(QString::fromUtf8(target)).path(); }

QString FakeModelServer::Request::apiKey() const {
    if (headers.contains("x-goog-api-key")) return QString::fromUtf8(headers.value("x-goog-api-key"));
    return QUrlQuery(QUrl(QString::fromUtf8(target)).query(QUrl::FullyEncoded))
        .queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
}

QString FakeModelServer::Request::model() const {
    const QString p = path();
    const QString prefix = QStringLiteral("/v1beta/models/");
    const QString suffix = QStringLiteral(":generateContent");
    if (!p.startsWith(prefix) || !p.endsWith(suffix)) return {};
    return p.mid(prefix.size(), p.size() - prefix.size() - suffix.size());
}

QJsonObject FakeModelServer::Request::json() const { return QJsonDocument::fromJson(body).object(); }

FakeModelServer::FakeModelServer(const TlsIdentity& identity) : m_server(std::make_unique<QSslServer>()) {
    serveLocally(*m_server, identity, [this](QTcpSocket* socket) { accept(socket); });
}

FakeModelServer::~FakeModelServer() { m_server->close(); }

QString FakeModelServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort()); }

std::vector<FakeModelServer::Request> FakeModelServer::generationRequests() const {
    std::vector<Request> found;
    for (const Request& r : m_requests)
        if (!r.model().isEmpty()) found.push_back(r);
    return found;
}

std::vector<FakeModelServer::Request> FakeModelServer::listRequests() const {
    std::vector<Request> found;
    for (const Request& r : m_requests)
        if (r.path() == QLatin1String("/v1beta/models")) found.push_back(r);
    return found;
}

FakeModelServer::Response FakeModelServer::modelList(const QStringList& names, const QString& method) {
    QJsonArray entries;
    for (const QString& name : names)
        entries.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("models/") + name},
                                   {QStringLiteral("supportedGenerationMethods"), QJsonArray{method}}});
    return json(200, QJsonObject{{QStringLiteral("models"), entries}});
}

FakeModelServer::Response FakeModelServer::generation(const QJsonObject& answer) {
    const QString text = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    const QJsonObject part{{QStringLiteral("text"), text}};
    const QJsonObject candidate{{QStringLiteral("content"), QJsonObject{{QStringLiteral("parts"), QJsonArray{part}}}},
                                {QStringLiteral("finishReason"), QStringLiteral("STOP")}};
    return json(200, QJsonObject{{QStringLiteral("candidates"), QJsonArray{candidate}}});
}

FakeModelServer::Response FakeModelServer::json(int status, const QJsonObject& body) {
    return Response{status, QJsonDocument(body).toJson(QJsonDocument::Compact), {}};
}

std::optional<FakeModelServer::Response> FakeModelServer::defaultAnswer(const Request& request) const {
    if (request.path() == QLatin1String("/v1beta/models")) return modelList(models);
    if (!request.model().isEmpty()) return generation(answer);
    return Response{404, {}, {}};
}

void FakeModelServer::closeConnections() {
    for (const QPointer<QTcpSocket>& socket : std::exchange(m_open, {}))
        if (socket) socket->disconnectFromHost();
}

void FakeModelServer::accept(QTcpSocket* socket) {
    m_open.append(socket);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto read = [this, socket, buffer] {
        buffer->append(socket->readAll());
        while (true) {
            std::optional<LoopbackHttpRequest> parsed = takeHttpRequest(*buffer);
            if (!parsed) return;
            Request request{std::move(*parsed)};
            m_requests.push_back(request);
            const std::optional<Response> response = handler ? handler(request) : defaultAnswer(request);
            if (!response) continue;  // stalled: the client's deadline decides
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response->status) + " Status\r\n";
            // One request per connection: nothing of the client's TLS state outlives the answer.
            head += "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(response->body.size()) + "\r\n";
            for (auto it = response->headers.begin(); it != response->headers.end(); ++it)
                head += it.key() + ": " + it.value() + "\r\n";
            socket->write(head + "\r\n" + response->body);
            socket->disconnectFromHost();
            return;
        }
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
    if (socket->bytesAvailable() > 0) read();
}

}  // namespace qm::test
