#pragma once

#include <memory>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

namespace qm::test {

// An HTTPS server on 127.0.0.1 (an ephemeral port) for browser tests. Each run makes a fresh
// certificate authority and one leaf per fixture name, chosen by the name the client asks for
// (SNI), and serves scripted pages over HTTP/1.1. It runs on threads of its own, so a test may
// spin the main loop while a web engine loads; every member may be called from the test's
// thread at any time.
class HttpsFixture {
public:
    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    // One request as the server read it.
    struct Request {
        QString serverName;  // the SNI name; empty when the client sent none
        QByteArray method;
        QByteArray target;  // path and query, as sent
        QByteArray host;    // the Host header
    };

    // pub.quillmere-fixture.net, priv.quillmere-fixture.net, www.google.com.
    static QStringList defaultNames();

    // A text/html page that no cache keeps; `bodyHtml` is placed inside <body> as it stands.
    static Response htmlPage(const QString& title, const QString& bodyHtml);
    // A redirect to `location` (any address, on any host).
    static Response redirect(const QString& location, int status = 302);

    // Serves the default names and `extraNames`. A listener that failed to start is reported
    // as a test failure and by `isListening`.
    explicit HttpsFixture(const QStringList& extraNames = {});
    ~HttpsFixture();
    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;

    bool isListening() const;
    quint16 port() const;
    QStringList names() const;
    QSslCertificate caCertificate() const;
    // The certificate authority as PEM, in a file that lives as long as the fixture.
    QString caFilePath() const;

    // What `path` (the target without its query) answers; a target scripted with its query
    // wins over its path. Unscripted targets answer 404.
    void setPage(const QString& path, Response response);

    // TCP connections accepted so far, whether or not their handshake succeeded.
    int connectionCount() const;
    // Requests whose target, or target without its query, is `path`.
    int requestCount(const QString& path) const;
    QList<Request> requests() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace qm::test
