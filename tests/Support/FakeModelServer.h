#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Support/LoopbackHttpRequest.h"
#include "Support/TlsTestIdentity.h"

class QSslServer;
class QTcpSocket;

namespace qm::test {

// The model service's REST side on 127.0.0.1 over TLS, presenting a throw-away
// certificate that only the test trusts: the model list and "generateContent".
// It records every request and answers as the test scripts. Main thread only.
class FakeModelServer {
public:
    struct Request : LoopbackHttpRequest {
        QString path() const;
        // The key from the "x-goog-api-key" header, else from the query's "key".
        QString apiKey() const;
        // "gemini-x" of ".../models/gemini-x:generateContent"; empty for other paths.
        QString model() const;
        QJsonObject json() const;
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QHash<QByteArray, QByteArray> headers;
    };

    explicit FakeModelServer(const TlsIdentity& identity);
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    QString baseUrl() const;

    // The answer to each request; none leaves the request unanswered (a stalled
    // server). By default: the model list of `models` and `answer` for every
    // generation request.
    std::function<std::optional<Response>(const Request&)> handler;

    // Model names the default list shows, each with "generateContent".
    QStringList models;
    // The JSON object the default generation answer carries as its text.
    QJsonObject answer{{QStringLiteral("ok"), true}};

    const std::vector<Request>& requests() const { return m_requests; }
    // Ends every connection still open (those of stalled requests).
    void closeConnections();
    std::vector<Request> generationRequests() const;
    std::vector<Request> listRequests() const;
    // Answers the requests on a connection another server accepted, its TLS handshake done
    // and nothing of it read yet.
    void serve(QTcpSocket* socket) { accept(socket); }

    // Helpers for scripting answers.
    static Response modelList(const QStringList& names, const QString& method = QStringLiteral("generateContent"));
    static Response generation(const QJsonObject& answer);
    static Response json(int status, const QJsonObject& body);

private:
    void accept(QTcpSocket* socket);
    std::optional<Response> defaultAnswer(const Request& request) const;

    std::unique_ptr<QSslServer> m_server;
    QList<QPointer<QTcpSocket>> m_open;
    std::vector<Request> m_requests;
};

}  // namespace qm::test
