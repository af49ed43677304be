#pragma once

#include <chrono>

#include <QList>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

class QNetworkAccessManager;
class QUrl;

namespace qm {

// What the update code's requests share: plain GETs with no headers, cookies, cache or
// stored credentials of ours, redirects followed only while they stay https. Main thread.
class UpdateRequests {
public:
    static QNetworkRequest get(const QUrl& url, const QSslConfiguration& ssl, std::chrono::milliseconds timeout);
    // Makes `network` keep no cookie and no cache, whatever a request asks.
    static void configure(QNetworkAccessManager& network);
    // Whether Qt made the error from an HTTP status (404, 500, …) rather than from a
    // failed transfer: the response then stands and its status decides.
    static bool isStatusError(QNetworkReply::NetworkError error);
    // Aborts the reply from the event loop, so that no handler of ours runs inside its abort.
    static void abortSoon(QNetworkReply* reply);
};

// Holds a reply's handlers for one coroutine frame, whose locals they capture: they go
// with the frame, and a reply still running then is aborted. The reply itself is let go
// later, as it may still be inside its own signal. Main thread.
class UpdateReplyWatch {
public:
    explicit UpdateReplyWatch(QNetworkReply* reply) : m_reply(reply) {}
    ~UpdateReplyWatch();
    UpdateReplyWatch(const UpdateReplyWatch&) = delete;
    UpdateReplyWatch& operator=(const UpdateReplyWatch&) = delete;

    void add(QMetaObject::Connection connection) { m_connections.append(std::move(connection)); }
    // Disconnects the handlers; the reply is still the watch's to let go.
    void release();
    // Null once the reply is gone (its network access went with it).
    QNetworkReply* reply() const { return m_reply; }

private:
    QPointer<QNetworkReply> m_reply;
    QList<QMetaObject::Connection> m_connections;
};

}  // namespace qm
