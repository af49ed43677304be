#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QUrl>

#include "Canvas/Browser/Proxy/BrowserProxyConnections.h"
#include "Canvas/Browser/Proxy/PinnedBrowserProxy.h"
#include "ProxyLoopback.h"

namespace qm {
namespace {

using namespace proxytests;
using Verdict = BrowserNavigationPolicy::Verdict;

const QByteArray kEstablished = "HTTP/1.1 200 Connection Established\r\nProxy-Agent: Quillmere\r\n\r\n";
const QByteArray kPublicConnect = "CONNECT pub.quillmere-fixture.net:443 HTTP/1.1\r\n\r\n";

QByteArray refusal(const char* statusAndReason) {
    return QByteArray("HTTP/1.1 ") + statusAndReason + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

Verdict verdict(bool allowed, const QStringList& addresses, const char* reason) {
    return Verdict{QString(), std::nullopt, addresses, allowed, QString::fromUtf8(reason)};
}

// A proxy whose verdicts the test gives and whose upstream connections all reach the
// test's own listener.
class PinnedBrowserProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = PinnedBrowserProxy::start([this](const QUrl& url) { return answer(url); }, connector);
        ASSERT_TRUE(started.has_value()) << qPrintable(describe(started.error()));
        proxy = std::move(*started);
    }
    void TearDown() override {
        // First, while the answers it may still be asking for are alive.
        proxy.reset();
        for (const int fd : m_opened) ::close(fd);
    }

    void setAnswer(std::function<Verdict(const QUrl&)> answer) {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    QList<QUrl> askedURLs() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    int client() {
        const int fd = connectLoopback(proxy->endpoint().port);
        if (fd >= 0) m_opened.push_back(fd);
        return fd;
    }
    int acceptUpstream(std::chrono::milliseconds wait = kWait) {
        const int fd = upstream.accept(wait);
        if (fd >= 0) m_opened.push_back(fd);
        return fd;
    }
    // A client whose tunnel is open, and the upstream end the proxy connected.
    std::pair<int, int> tunnel() {
        const int from = client();
        EXPECT_TRUE(sendAll(from, kPublicConnect));
        EXPECT_EQ(readBytes(from, kEstablished.size()), kEstablished);
        return {from, acceptUpstream()};
    }

    LoopbackListener upstream;
    LoopbackConnector connector{upstream.port()};
    std::unique_ptr<PinnedBrowserProxy> proxy;

private:
    Verdict answer(const QUrl& url) {
        std::function<Verdict(const QUrl&)> answer;
        {
            std::lock_guard lock(m_mutex);
            m_asked.append(url);
            answer = m_answer;
        }
        return answer(url);
    }

    std::mutex m_mutex;
    std::function<Verdict(const QUrl&)> m_answer = [](const QUrl&) {
        return verdict(true, {QStringLiteral("198.51.99.7")}, "The destination is public.");
    };
    QList<QUrl> m_asked;
    std::vector<int> m_opened;
};

TEST_F(PinnedBrowserProxyTest, ListensOnLoopbackWithAPortOfItsOwn) {
    EXPECT_EQ(proxy->endpoint().host, QStringLiteral("127.0.0.1"));
    EXPECT_NE(proxy->endpoint().port, 0);
}

TEST_F(PinnedBrowserProxyTest, TunnelsToTheVerdictsAddressAndRelaysBothWays) {
    const int from = client();
    ASSERT_TRUE(sendAll(from, "connect pub.quillmere-fixture.net:443 HTTP/1.1\r\nX: y\r\n\r\nHELLO"));
    EXPECT_EQ(readBytes(from, kEstablished.size()), kEstablished);
    const int to = acceptUpstream();
    ASSERT_GE(to, 0);
    // What came with the header goes first, then what the client sends later.
    ASSERT_TRUE(sendAll(from, " LATER"));
    EXPECT_EQ(readBytes(to, 11), QByteArray("HELLO LATER"));
    ASSERT_TRUE(sendAll(to, "WORLD"));
    EXPECT_EQ(readBytes(from, 5), QByteArray("WORLD"));

    EXPECT_EQ(connector.asked(), QStringList{QStringLiteral("198.51.99.7")});
    EXPECT_EQ(connector.askedPorts(), QList<quint16>{443});
    const QList<QUrl> asked = askedURLs();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(asked[0].host(), QStringLiteral("pub.quillmere-fixture.net"));
    EXPECT_EQ(asked[0].port(), 443);
}

TEST_F(PinnedBrowserProxyTest, RefusesWhatTheVerdictDoesNotAllow) {
    struct Case {
        const char* name;
        Verdict verdict;
        QByteArray reply;
    };
    const Case cases[] = {
        {"refused", verdict(false, {}, "The destination resolves to a private address."), refusal("403 Forbidden")},
        {"timed out", verdict(false, {}, "DNS resolution timed out after 4 seconds."), refusal("504 Gateway Timeout")},
        {"timed out in other case", verdict(false, {}, "Lookup TIMED OUT."), refusal("504 Gateway Timeout")},
        {"allowed without an address", verdict(true, {}, "The destination is public."), refusal("403 Forbidden")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAnswer([&c](const QUrl&) { return c.verdict; });
        const int from = client();
        ASSERT_TRUE(sendAll(from, kPublicConnect));
        bool ended = false;
        EXPECT_EQ(readToEnd(from, &ended), c.reply);
        EXPECT_TRUE(ended);
    }
    EXPECT_TRUE(connector.asked().isEmpty());
}

TEST_F(PinnedBrowserProxyTest, RefusesAHeaderItCannotServeWithoutAskingForAVerdict) {
    const QByteArray headers[] = {
        "CONNECT pub.quillmere-fixture.net:443 HTTP/1.0\r\n\r\n",
        "CONNECT pub.quillmere-fixture.net:8443 HTTP/1.1\r\n\r\n",
        "CONNECT user@pub.quillmere-fixture.net:443 HTTP/1.1\r\n\r\n",
        "GET https://pub.quillmere-fixture.net/ HTTP/1.1\r\n\r\n",
        "CONNECT pub.quillmere-fixture\xff.net:443 HTTP/1.1\r\n\r\n",
    };
    for (const QByteArray& header : headers) {
        SCOPED_TRACE(header.constData());
        const int from = client();
        ASSERT_TRUE(sendAll(from, header));
        EXPECT_EQ(readToEnd(from), refusal("403 Forbidden"));
    }
    EXPECT_TRUE(askedURLs().isEmpty());
}

TEST_F(PinnedBrowserProxyTest, WaitsForAHeaderUpToItsBoundThenRefusesIt) {
    const int from = client();
    ASSERT_TRUE(sendAll(from, QByteArray(BrowserProxyConnections::maxHeaderBytes, 'a')));
    EXPECT_FALSE(readable(from, 300ms));
    ASSERT_TRUE(sendAll(from, "a"));
    EXPECT_EQ(readToEnd(from), refusal("431 Request Header Fields Too Large"));
}

TEST_F(PinnedBrowserProxyTest, AnswersASilentClientAfterFiveSeconds) {
    const int from = client();
    bool ended = false;
    EXPECT_EQ(readToEnd(from, &ended), refusal("408 Request Timeout"));
    EXPECT_TRUE(ended);
}

TEST_F(PinnedBrowserProxyTest, ClosesAClientThatLeavesBeforeItsHeaderIsServedWithoutAnswer) {
    const int from = client();
    ASSERT_TRUE(sendAll(from, kPublicConnect));
    ::shutdown(from, SHUT_WR);
    bool ended = false;
    EXPECT_EQ(readToEnd(from, &ended), QByteArray());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(askedURLs().isEmpty());
}

TEST_F(PinnedBrowserProxyTest, RefusesTheClientPastTheHeaderPhaseBound) {
    std::vector<int> waiting;
    for (int i = 0; i < BrowserProxyConnections::maxHeaderClients; ++i) waiting.push_back(client());
    const int extra = client();
    EXPECT_EQ(readToEnd(extra), refusal("503 Service Unavailable"));
    // The ones admitted are still served.
    ASSERT_TRUE(sendAll(waiting.front(), kPublicConnect));
    EXPECT_EQ(readBytes(waiting.front(), kEstablished.size()), kEstablished);
}

TEST_F(PinnedBrowserProxyTest, RefusesTheRequestPastTheVerdictBound) {
    // Shared with the verdicts, which may still be waking when the test ends.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool released = false;
    };
    const auto gate = std::make_shared<Gate>();
    setAnswer([gate](const QUrl&) {
        std::unique_lock lock(gate->mutex);
        ++gate->started;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        return verdict(true, {QStringLiteral("198.51.99.7")}, "The destination is public.");
    });
    const auto release = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    };
    std::vector<int> waiting;
    for (int i = 0; i < BrowserProxyConnections::maxResolvingRequests; ++i) {
        waiting.push_back(client());
        ASSERT_TRUE(sendAll(waiting.back(), kPublicConnect));
    }
    bool allStarted = false;
    {
        std::unique_lock lock(gate->mutex);
        allStarted = gate->changed.wait_for(
            lock, kWait, [&] { return gate->started == BrowserProxyConnections::maxResolvingRequests; });
    }
    if (!allStarted) {
        release();
        FAIL() << "not every verdict started";
    }
    const int extra = client();
    ASSERT_TRUE(sendAll(extra, kPublicConnect));
    const QByteArray reply = readToEnd(extra);
    release();
    EXPECT_EQ(reply, refusal("503 Service Unavailable"));
    EXPECT_EQ(readBytes(waiting.front(), kEstablished.size()), kEstablished);
}

TEST_F(PinnedBrowserProxyTest, AnswersGatewayTimeoutWhenTheVerdictComesTooLate) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    const auto gate = std::make_shared<Gate>();
    setAnswer([gate](const QUrl&) {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->released; });
        return verdict(true, {QStringLiteral("198.51.99.7")}, "The destination is public.");
    });
    const int from = client();
    ASSERT_TRUE(sendAll(from, kPublicConnect));
    const QByteArray reply = readToEnd(from);
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    }
    EXPECT_EQ(reply, refusal("504 Gateway Timeout"));
    // The late verdict finds its request answered and connects nothing.
    const int next = client();
    ASSERT_TRUE(sendAll(next, kPublicConnect));
    EXPECT_EQ(readBytes(next, kEstablished.size()), kEstablished);
    EXPECT_EQ(connector.asked().size(), 1);
}

TEST_F(PinnedBrowserProxyTest, TriesEveryAddressInOrderThenAnswersBadGateway) {
    setAnswer([](const QUrl&) {
        return verdict(true, {"2001:db8::1", "198.51.100.2", "198.51.100.1"}, "The destination is public.");
    });
    connector.refuse(QStringLiteral("198.51.100.1"));
    connector.failAtOnce(QStringLiteral("198.51.100.2"));
    connector.refuse(QStringLiteral("2001:db8::1"));
    const int from = client();
    ASSERT_TRUE(sendAll(from, kPublicConnect));
    EXPECT_EQ(readToEnd(from), refusal("502 Bad Gateway"));
    EXPECT_EQ(connector.asked(), (QStringList{"198.51.100.1", "198.51.100.2", "2001:db8::1"}));
}

TEST_F(PinnedBrowserProxyTest, ConnectsToTheFirstAddressThatAnswers) {
    setAnswer([](const QUrl&) {
        return verdict(true, {"198.51.100.2", "198.51.100.1"}, "The destination is public.");
    });
    connector.refuse(QStringLiteral("198.51.100.1"));
    const auto [from, to] = tunnel();
    ASSERT_GE(to, 0);
    EXPECT_EQ(connector.asked(), (QStringList{"198.51.100.1", "198.51.100.2"}));
}

TEST_F(PinnedBrowserProxyTest, MovesOnFromAnAddressThatNeverAnswers) {
    setAnswer([](const QUrl&) {
        return verdict(true, {"198.51.100.2", "198.51.100.1"}, "The destination is public.");
    });
    connector.hang(QStringLiteral("198.51.100.1"));
    const auto [from, to] = tunnel();
    ASSERT_GE(to, 0);
    EXPECT_EQ(connector.asked(), (QStringList{"198.51.100.1", "198.51.100.2"}));
}

TEST_F(PinnedBrowserProxyTest, RefusesASuccessPastTheTunnelBoundUntilOneCloses) {
    std::vector<std::pair<int, int>> open;
    for (int i = 0; i < BrowserProxyConnections::maxTunnels; ++i) {
        open.push_back(tunnel());
        ASSERT_GE(open.back().second, 0) << "tunnel " << i;
    }
    const int extra = client();
    ASSERT_TRUE(sendAll(extra, kPublicConnect));
    EXPECT_EQ(readToEnd(extra), refusal("503 Service Unavailable"));

    // Both ends gone: the tunnel ends and its place is free again.
    ::shutdown(open.front().first, SHUT_RDWR);
    ::shutdown(open.front().second, SHUT_RDWR);
    bool admitted = false;
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        const int next = client();
        ASSERT_TRUE(sendAll(next, kPublicConnect));
        admitted = readBytes(next, kEstablished.size()) == kEstablished;
        if (!admitted) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(admitted);
}

TEST_F(PinnedBrowserProxyTest, PassesAClientHalfCloseOnAndStillRelaysTheReply) {
    const auto [from, to] = tunnel();
    ASSERT_GE(to, 0);
    ASSERT_TRUE(sendAll(from, "REQUEST"));
    ::shutdown(from, SHUT_WR);
    bool upstreamEnded = false;
    EXPECT_EQ(readToEnd(to, &upstreamEnded), QByteArray("REQUEST"));
    EXPECT_TRUE(upstreamEnded);
    ASSERT_TRUE(sendAll(to, "REPLY"));
    EXPECT_EQ(readBytes(from, 5), QByteArray("REPLY"));
    ::shutdown(to, SHUT_WR);
    bool clientEnded = false;
    EXPECT_EQ(readToEnd(from, &clientEnded), QByteArray());
    EXPECT_TRUE(clientEnded);
}

TEST_F(PinnedBrowserProxyTest, DeliversWhatTheUpstreamSentBeforeItEnded) {
    const auto [from, to] = tunnel();
    ASSERT_GE(to, 0);
    ASSERT_TRUE(sendAll(to, "LAST WORDS"));
    ::shutdown(to, SHUT_WR);
    bool ended = false;
    EXPECT_EQ(readToEnd(from, &ended), QByteArray("LAST WORDS"));
    EXPECT_TRUE(ended);
}

TEST_F(PinnedBrowserProxyTest, LosesNothingWhileAReaderLagsBehind) {
    // More than the tunnel's bound and the kernel's buffers together, so reading stops and
    // resumes on the way.
    QByteArray payload(24 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char((i * 7 + i / 65'521) & 0xff);
    for (const bool towardsUpstream : {true, false}) {
        SCOPED_TRACE(towardsUpstream ? "towards the upstream" : "towards the client");
        const auto [from, to] = tunnel();
        ASSERT_GE(to, 0);
        const int writer = towardsUpstream ? from : to;
        const int reader = towardsUpstream ? to : from;
        bool sent = false;
        std::thread sender([&] { sent = sendAll(writer, payload); });
        std::this_thread::sleep_for(300ms);
        const QByteArray received = readBytes(reader, payload.size());
        sender.join();
        EXPECT_TRUE(sent);
        EXPECT_EQ(received.size(), payload.size());
        EXPECT_TRUE(received == payload);
    }
}

TEST(BrowserProxyUpstreamOrderTest, TriesIPv4BeforeIPv6InTextOrderAndAtMostEight) {
    EXPECT_EQ(
        BrowserProxyConnections::upstreamTrialOrder({"2001:db8::2", "93.184.216.34", "104.16.0.1", "2001:db8::1"}),
        (QStringList{"104.16.0.1", "93.184.216.34", "2001:db8::1", "2001:db8::2"}));
    QStringList many;
    for (int i = 9; i >= 0; --i) many.append(QStringLiteral("2001:db8::%1").arg(i));
    many.append(QStringLiteral("198.51.100.9"));
    const QStringList order = BrowserProxyConnections::upstreamTrialOrder(many);
    ASSERT_EQ(order.size(), 8);
    EXPECT_EQ(order.front(), QStringLiteral("198.51.100.9"));
    EXPECT_EQ(order.back(), QStringLiteral("2001:db8::6"));
}

TEST(BrowserProxyUpstreamOrderTest, SharesTheTimeLeftAmongTheAddressesLeft) {
    struct Case {
        std::chrono::nanoseconds remaining;
        qsizetype left;
        std::chrono::nanoseconds expected;
    };
    const Case cases[] = {
        {5s, 1, 2s}, {4s, 4, 1s}, {3s, 2, 1500ms}, {0ns, 3, 1ns}, {std::chrono::nanoseconds(2), 8, 1ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining.count());
        EXPECT_EQ(BrowserProxyConnections::perAddressTimeout(c.remaining, c.left), c.expected);
    }
}

TEST(PinnedBrowserProxySharedTest, IsOneLoopbackProxyThatRefusesALocalDestination) {
    PinnedBrowserProxy* shared = PinnedBrowserProxy::shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(PinnedBrowserProxy::shared(), shared);
    EXPECT_EQ(shared->endpoint().host, QStringLiteral("127.0.0.1"));
    const int from = connectLoopback(shared->endpoint().port);
    ASSERT_GE(from, 0);
    ASSERT_TRUE(sendAll(from, "CONNECT 127.0.0.1:443 HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(readToEnd(from), refusal("403 Forbidden"));
    ::close(from);
}

}  // namespace
}  // namespace qm
