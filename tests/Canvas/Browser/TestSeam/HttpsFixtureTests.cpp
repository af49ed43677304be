#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include "Support/ChromiumTrustStore.h"
#include "Support/CountingListener.h"
#include "Support/HttpsFixture.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

struct FixtureExchange {
    bool encrypted = false;
    QStringList peerNames;  // the DNS names of the leaf the server chose
    QByteArray response;
};

// Sends `requests` as they stand to the fixture over TLS, asking for `serverName`, trusting
// only `authorities`, and reads until the server closes.
FixtureExchange exchangeWithFixture(const HttpsFixture& fixture, const QString& serverName,
                                    const QList<QSslCertificate>& authorities, const QByteArray& requests) {
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(authorities);
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), fixture.port(), serverName);
    FixtureExchange exchange;
    exchange.encrypted = socket.waitForEncrypted(10000);
    if (!exchange.encrypted) return exchange;
    exchange.peerNames = socket.peerCertificate().subjectAlternativeNames().values(QSsl::DnsEntry);
    socket.write(requests);
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        exchange.response += socket.readAll();
    exchange.response += socket.readAll();
    return exchange;
}

QByteArray getRequest(const QByteArray& target, const QByteArray& host, bool close = true) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

TEST(HttpsFixtureTest, ServesScriptedPagesUnderTheLeafOfTheRequestedName) {
    HttpsFixture fixture({QStringLiteral("extra.quillmere-fixture.net")});
    ASSERT_TRUE(fixture.isListening());
    fixture.setPage(QStringLiteral("/"), HttpsFixture::htmlPage(QStringLiteral("Fixture <home>"),
                                                                QStringLiteral("<a href=\"/next\">Next</a>")));
    fixture.setPage(QStringLiteral("/go"),
                    HttpsFixture::redirect(QStringLiteral("https://priv.quillmere-fixture.net/inside")));
    fixture.setPage(QStringLiteral("/search?q=exact"), HttpsFixture::htmlPage(QStringLiteral("Exact"), {}));

    struct Case {
        QString name;
        QByteArray target;
        QByteArray statusLine;
        QByteArray contains;
    };
    const QList<Case> cases = {
        {QStringLiteral("pub.quillmere-fixture.net"), "/", "HTTP/1.1 200 OK", "<title>Fixture &lt;home&gt;</title>"},
        {QStringLiteral("www.google.com"), "/go", "HTTP/1.1 302 Found",
         "Location: https://priv.quillmere-fixture.net/inside"},
        {QStringLiteral("priv.quillmere-fixture.net"), "/missing", "HTTP/1.1 404 Not Found", "Not found"},
        {QStringLiteral("extra.quillmere-fixture.net"), "/search?q=exact", "HTTP/1.1 200 OK", "<title>Exact</title>"},
        {QStringLiteral("pub.quillmere-fixture.net"), "/search?q=other", "HTTP/1.1 404 Not Found", "Not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " " + c.target.toStdString());
        const FixtureExchange exchange =
            exchangeWithFixture(fixture, c.name, {fixture.caCertificate()}, getRequest(c.target, c.name.toUtf8()));
        ASSERT_TRUE(exchange.encrypted);
        EXPECT_EQ(exchange.peerNames, QStringList{c.name});
        EXPECT_TRUE(exchange.response.startsWith(c.statusLine + "\r\n")) << exchange.response.toStdString();
        EXPECT_TRUE(exchange.response.contains(c.contains)) << exchange.response.toStdString();
        EXPECT_TRUE(exchange.response.contains("Cache-Control: no-store"));
    }

    EXPECT_EQ(fixture.connectionCount(), cases.size());
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/")), 1);
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/search")), 2);
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/search?q=exact")), 1);
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/never")), 0);
    const QList<HttpsFixture::Request> requests = fixture.requests();
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[1].serverName, QStringLiteral("www.google.com"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/go");
    EXPECT_EQ(requests[1].host, "www.google.com");
}

TEST(HttpsFixtureTest, OnlyItsOwnFreshAuthorityVouchesForItsNames) {
    HttpsFixture fixture;
    HttpsFixture other;
    ASSERT_TRUE(fixture.isListening());
    EXPECT_NE(fixture.caCertificate(), other.caCertificate());
    EXPECT_EQ(QSslCertificate::fromPath(fixture.caFilePath()), QList<QSslCertificate>{fixture.caCertificate()});

    struct Case {
        const char* what;
        QString name;
        QList<QSslCertificate> authorities;
        bool encrypted;
    };
    const QList<Case> cases = {
        {"its own authority", QStringLiteral("priv.quillmere-fixture.net"), {fixture.caCertificate()}, true},
        {"another run's authority", QStringLiteral("priv.quillmere-fixture.net"), {other.caCertificate()}, false},
        {"the system's authorities", QStringLiteral("www.google.com"), QSslConfiguration::systemCaCertificates(),
         false},
        {"a name it has no leaf for",
         QStringLiteral("elsewhere.quillmere-fixture.net"),
         {fixture.caCertificate()},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchangeWithFixture(fixture, c.name, c.authorities, getRequest("/", c.name.toUtf8())).encrypted,
                  c.encrypted);
    }
}

TEST(HttpsFixtureTest, KeepsAConnectionOpenForFurtherRequests) {
    HttpsFixture fixture;
    fixture.setPage(QStringLiteral("/a"), HttpsFixture::htmlPage(QStringLiteral("A"), {}));
    fixture.setPage(QStringLiteral("/b"), HttpsFixture::htmlPage(QStringLiteral("B"), {}));
    const QByteArray name = "pub.quillmere-fixture.net";
    const FixtureExchange exchange =
        exchangeWithFixture(fixture, QString::fromUtf8(name), {fixture.caCertificate()},
                            getRequest("/a", name, false) + "POST /b HTTP/1.1\r\nHost: " + name +
                                "\r\nContent-Length: 5\r\n\r\nhello" + getRequest("/a", name));
    ASSERT_TRUE(exchange.encrypted);
    EXPECT_EQ(exchange.response.count("HTTP/1.1 200 OK"), 3);
    EXPECT_TRUE(exchange.response.contains("Connection: keep-alive"));
    EXPECT_EQ(fixture.connectionCount(), 1);
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/a")), 2);
    EXPECT_EQ(fixture.requestCount(QStringLiteral("/b")), 1);
}

TEST(HttpsFixtureTest, CountingListenerCountsEveryConnectionAndServesNone) {
    CountingListener untouched;
    CountingListener reached;
    ASSERT_TRUE(untouched.isListening());
    ASSERT_TRUE(reached.isListening());
    for (int i = 0; i < 2; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), reached.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // Closed by the listener without a byte.
        EXPECT_FALSE(socket.waitForReadyRead(5000) && !socket.readAll().isEmpty());
    }
    EXPECT_TRUE(waitUntil([&] { return reached.connectionCount() == 2; }));
    EXPECT_EQ(untouched.connectionCount(), 0);
}

TEST(HttpsFixtureTest, ChromiumTrustStoreTrustsTheAuthorityForServers) {
    HttpsFixture fixture;
    const ChromiumTrustStore store(fixture.caFilePath());
    ASSERT_TRUE(store.isReady()) << store.error().toStdString();
    EXPECT_TRUE(store.databasePath().startsWith(store.homePath() + QStringLiteral("/.pki/nssdb")));
    QString error;
    const QString listing = store.certutil({QStringLiteral("-L")}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QRegularExpression trusted(QStringLiteral("^%1\\s+C,,\\s*$").arg(ChromiumTrustStore::authorityNickname),
                                     QRegularExpression::MultilineOption);
    EXPECT_TRUE(listing.contains(trusted)) << listing.toStdString();

    const ChromiumTrustStore broken(store.homePath() + QStringLiteral("/no-such-ca.pem"));
    EXPECT_FALSE(broken.isReady());
    EXPECT_TRUE(broken.error().startsWith(QStringLiteral("certutil -A failed"))) << broken.error().toStdString();
}

}  // namespace
}  // namespace qm::test
