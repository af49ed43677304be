#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "Canvas/Browser/Policy/HostResolver.h"
#include "Canvas/Browser/Proxy/UpstreamConnector.h"
#include "Canvas/Browser/TestSeam/BrowserTestSeam.h"
#include "Canvas/Browser/TestSeam/FixtureHostResolver.h"
#include "Canvas/Browser/TestSeam/LoopbackUpstreamConnector.h"
#include "Support/CountingListener.h"
#include "Support/TestSupport.h"

namespace qm {
namespace {

using Kind = BrowserTestSeamError::Kind;

QByteArray seamBytes(std::initializer_list<int> bytes) {
    QByteArray result;
    for (const int byte : bytes) result.append(static_cast<char>(byte));
    return result;
}

// Whether the connect begun on `fd` completed without error.
bool connectCompletes(int fd) {
    pollfd watched{fd, POLLOUT, 0};
    if (::poll(&watched, 1, 5000) != 1) return false;
    int error = -1;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

TEST(BrowserTestSeamTest, FixtureResolverAnswersFromItsTable) {
    FixtureHostResolver resolver(std::chrono::milliseconds(20));
    ASSERT_TRUE(resolver.add(QStringLiteral("Pub.Quillmere-Fixture.net"), {QStringLiteral("198.51.99.7")}));
    ASSERT_TRUE(resolver.add(QStringLiteral("dual.quillmere-fixture.net"),
                             {QStringLiteral("10.0.0.5"), QStringLiteral("2001:4860::8888")}));
    ASSERT_TRUE(resolver.add(QStringLiteral("dual.quillmere-fixture.net"), {QStringLiteral("198.51.99.7")}));
    EXPECT_FALSE(resolver.add(QStringLiteral("bad.quillmere-fixture.net"),
                              {QStringLiteral("198.51.99.8"), QStringLiteral("198.51.99")}));
    resolver.setSilent(QStringLiteral("slow.quillmere-fixture.net"));

    struct Case {
        QString host;
        QList<QByteArray> addresses;
        std::optional<QString> error;
    };
    const QByteArray pub = seamBytes({198, 51, 99, 7});
    const QByteArray v6 = seamBytes({0x20, 0x01, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88});
    const QList<Case> cases = {
        {QStringLiteral("pub.quillmere-fixture.net"), {pub}, std::nullopt},
        {QStringLiteral("dual.quillmere-fixture.net"), {seamBytes({10, 0, 0, 5}), v6, pub}, std::nullopt},
        {QStringLiteral("bad.quillmere-fixture.net"), {}, std::nullopt},
        {QStringLiteral("unknown.quillmere-fixture.net"), {}, std::nullopt},
        {QStringLiteral("slow.quillmere-fixture.net"), {}, QStringLiteral("DNS resolution timed out after 4 seconds.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        const HostResolution resolution = resolver.resolve(c.host);
        EXPECT_EQ(resolution.addresses, c.addresses);
        EXPECT_EQ(resolution.error, c.error);
    }
}

TEST(BrowserTestSeamTest, LoopbackConnectorSendsEveryAddressToItsListener) {
    test::CountingListener routed;
    test::CountingListener fallback;
    ASSERT_TRUE(routed.isListening());
    ASSERT_TRUE(fallback.isListening());
    LoopbackUpstreamConnector connector;
    ASSERT_TRUE(connector.route(QStringLiteral("198.51.99.7"), routed.port()));
    ASSERT_TRUE(connector.route(QStringLiteral("2001:DB8::1"), routed.port()));
    EXPECT_FALSE(connector.route(QStringLiteral("pub.quillmere-fixture.net"), routed.port()));

    // Without a default an unrouted address goes nowhere, least of all to the address itself.
    errno = 0;
    EXPECT_EQ(connector.beginConnect(QStringLiteral("8.8.8.8"), 443), -1);
    EXPECT_EQ(errno, ENETUNREACH);

    connector.setDefaultPort(fallback.port());
    const QStringList toRouted = {QStringLiteral("198.51.99.7"), QStringLiteral("2001:db8:0::1")};
    const QStringList toFallback = {QStringLiteral("8.8.8.8"), QStringLiteral("2606:4700::1111"),
                                    QStringLiteral("10.0.0.5")};
    for (const QStringList& addresses : {toRouted, toFallback}) {
        for (const QString& address : addresses) {
            SCOPED_TRACE(address.toStdString());
            const int fd = connector.beginConnect(address, 443);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            EXPECT_TRUE(connectCompletes(fd));
            ::close(fd);
        }
    }
    EXPECT_TRUE(test::waitUntil([&] { return routed.connectionCount() == 2 && fallback.connectionCount() == 3; }))
        << routed.connectionCount() << " " << fallback.connectionCount();
}

TEST(BrowserTestSeamTest, UpstreamsMustLeadToLoopback) {
    const auto parsed = parseBrowserTestUpstreams(QStringLiteral("198.51.99.7=127.0.0.1:4431; *=127.0.0.1:4432;"));
    ASSERT_TRUE(parsed) << describe(parsed.error()).toStdString();
    EXPECT_EQ((*parsed)->portFor(QStringLiteral("198.51.99.7")), quint16(4431));
    EXPECT_EQ((*parsed)->portFor(QStringLiteral("10.0.0.5")), quint16(4432));

    const QList<std::pair<QString, Kind>> refused = {
        {QStringLiteral("*=10.0.0.1:4432"), Kind::upstreamNotLoopback},
        {QStringLiteral("*=198.51.99.7:443"), Kind::upstreamNotLoopback},
        {QStringLiteral("*=127.0.0.2:4432"), Kind::upstreamNotLoopback},
        {QStringLiteral("*=localhost:4432"), Kind::upstreamNotLoopback},
        {QStringLiteral("*=[::1]:4432"), Kind::upstreamNotLoopback},
        {QStringLiteral("*=127.0.0.1.example.net:4432"), Kind::upstreamNotLoopback},
        {QStringLiteral("198.51.99.7=127.0.0.1:4431;*=10.0.0.1:4432"), Kind::upstreamNotLoopback},
        {QStringLiteral("*=127.0.0.1"), Kind::badPort},
        {QStringLiteral("*=127.0.0.1:"), Kind::badPort},
        {QStringLiteral("*=127.0.0.1:0"), Kind::badPort},
        {QStringLiteral("*=127.0.0.1:65536"), Kind::badPort},
        {QStringLiteral("*=127.0.0.1:+443"), Kind::badPort},
        {QStringLiteral("*=127.0.0.1:443/x"), Kind::badPort},
        {QStringLiteral("198.51.99=127.0.0.1:4431"), Kind::notNumericAddress},
        {QStringLiteral("pub.quillmere-fixture.net=127.0.0.1:4431"), Kind::notNumericAddress},
        {QStringLiteral("127.0.0.1:4431"), Kind::malformedEntry},
        {QStringLiteral("=127.0.0.1:4431"), Kind::malformedEntry},
    };
    for (const auto& [text, kind] : refused) {
        SCOPED_TRACE(text.toStdString());
        const auto refusal = parseBrowserTestUpstreams(text);
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error().kind, kind) << describe(refusal.error()).toStdString();
    }
}

TEST(BrowserTestSeamTest, HostsTableReadsAddressesAndSilentNames) {
    const auto parsed = parseBrowserTestHosts(QStringLiteral(
        "pub.quillmere-fixture.net=198.51.99.7;priv.quillmere-fixture.net=10.0.0.5, ::1;slow.quillmere-fixture.net="
        "silent"));
    ASSERT_TRUE(parsed) << describe(parsed.error()).toStdString();
    EXPECT_EQ((*parsed)->resolve(QStringLiteral("pub.quillmere-fixture.net")).addresses,
              QList<QByteArray>{seamBytes({198, 51, 99, 7})});
    EXPECT_EQ((*parsed)->resolve(QStringLiteral("priv.quillmere-fixture.net")).addresses,
              (QList<QByteArray>{seamBytes({10, 0, 0, 5}), FixtureHostResolver::addressBytes(QStringLiteral("::1"))}));

    const QList<std::pair<QString, Kind>> refused = {
        {QStringLiteral("pub.quillmere-fixture.net=198.51.99"), Kind::notNumericAddress},
        {QStringLiteral("pub.quillmere-fixture.net=198.51.99.7,"), Kind::notNumericAddress},
        {QStringLiteral("pub.quillmere-fixture.net=pub.example.net"), Kind::notNumericAddress},
        {QStringLiteral("pub.quillmere-fixture.net="), Kind::malformedEntry},
        {QStringLiteral("pub.quillmere-fixture.net"), Kind::malformedEntry},
    };
    for (const auto& [text, kind] : refused) {
        SCOPED_TRACE(text.toStdString());
        const auto refusal = parseBrowserTestHosts(text);
        ASSERT_FALSE(refusal);
        EXPECT_EQ(refusal.error().kind, kind);
    }
}

// Sets the seam's variables for one test, and puts back the system's resolver and connector.
class SeamEnvironment {
public:
    SeamEnvironment(const QByteArray& hosts, const QByteArray& upstreams) {
        qputenv(browserTestHostsVariable, hosts);
        qputenv(browserTestUpstreamsVariable, upstreams);
    }
    ~SeamEnvironment() {
        qunsetenv(browserTestHostsVariable);
        qunsetenv(browserTestUpstreamsVariable);
        HostResolver::install(nullptr);
        UpstreamConnector::install(nullptr);
    }
};

TEST(BrowserTestSeamTest, InstallsFromTheEnvironmentOnlyWithLoopbackUpstreams) {
    test::CountingListener listener;
    ASSERT_TRUE(listener.isListening());
    const QByteArray upstreams = "*=127.0.0.1:" + QByteArray::number(listener.port());
    {
        const SeamEnvironment environment("pub.quillmere-fixture.net=198.51.99.7", upstreams);
        ASSERT_TRUE(installBrowserTestSeamFromEnvironment());
        EXPECT_EQ(HostResolver::installed().resolve(QStringLiteral("pub.quillmere-fixture.net")).addresses,
                  QList<QByteArray>{seamBytes({198, 51, 99, 7})});
        const int fd = UpstreamConnector::installed().beginConnect(QStringLiteral("198.51.99.7"), 443);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(connectCompletes(fd));
        ::close(fd);
        EXPECT_TRUE(test::waitUntil([&] { return listener.connectionCount() == 1; }));
    }

    // A refused environment leaves whatever was installed in place.
    FixtureHostResolver sentinelResolver;
    LoopbackUpstreamConnector sentinelConnector;
    const QList<std::pair<QByteArray, QByteArray>> refused = {
        {"pub.quillmere-fixture.net=198.51.99.7", ""},
        {"pub.quillmere-fixture.net=198.51.99.7", "*=10.0.0.1:4432"},
        {"pub.quillmere-fixture.net=nowhere", upstreams},
        {"", ""},
    };
    for (const auto& [hosts, refusedUpstreams] : refused) {
        SCOPED_TRACE(hosts.toStdString() + " | " + refusedUpstreams.toStdString());
        const SeamEnvironment environment(hosts, refusedUpstreams);
        HostResolver::install(&sentinelResolver);
        UpstreamConnector::install(&sentinelConnector);
        EXPECT_FALSE(installBrowserTestSeamFromEnvironment());
        EXPECT_EQ(&HostResolver::installed(), &sentinelResolver);
        EXPECT_EQ(&UpstreamConnector::installed(), &sentinelConnector);
    }
}

}  // namespace
}  // namespace qm
