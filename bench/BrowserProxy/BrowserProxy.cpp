// Throughput of one open tunnel of the pinned browser proxy: 256 MiB from a loopback client
// through the proxy's thread to a loopback sink that only counts, ended by the client's
// half-close, which the tunnel passes on.
#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include <QByteArray>
#include <QUrl>

#include "Canvas/Browser/Proxy/PinnedBrowserProxy.h"
#include "Canvas/Browser/Proxy/UpstreamConnector.h"

namespace {

constexpr qint64 kTunnelBytes = 256LL * 1024 * 1024;
constexpr qsizetype kWriteChunk = 1024 * 1024;

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Every upstream connection goes to the sink's port.
class SinkConnector final : public qm::UpstreamConnector {
public:
    explicit SinkConnector(quint16 port) : m_port(port) {}
    int beginConnect(const QString&, quint16) override {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(m_port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 || errno == EINPROGRESS)
            return fd;
        ::close(fd);
        return -1;
    }

private:
    quint16 m_port;
};

// Accepts one connection and counts what arrives until it ends.
std::future<qint64> sinkOnce(int listener) {
    return std::async(std::launch::async, [listener] {
        pollfd watched{listener, POLLIN, 0};
        if (::poll(&watched, 1, 10'000) != 1) return qint64(-1);
        const int fd = ::accept(listener, nullptr, nullptr);
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, chunk.data(), size_t(chunk.size()), 0);
            if (n <= 0) break;
            total += n;
        }
        ::close(fd);
        return total;
    });
}

bool sendAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// Opens a tunnel and reads the proxy's established reply; -1 when it was not given.
int openTunnel(quint16 proxyPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in proxy = loopback(proxyPort);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0) return ::close(fd), -1;
    const QByteArray request("CONNECT bench.quillmere-fixture.net:443 HTTP/1.1\r\n\r\n");
    const QByteArray established("HTTP/1.1 200 Connection Established\r\nProxy-Agent: Quillmere\r\n\r\n");
    if (!sendAll(fd, request.constData(), request.size())) return ::close(fd), -1;
    QByteArray reply(established.size(), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < reply.size()) {
        const ssize_t n = ::recv(fd, reply.data() + got, size_t(reply.size() - got), 0);
        if (n <= 0) return ::close(fd), -1;
        got += n;
    }
    if (reply != established) return ::close(fd), -1;
    return fd;
}

void TunnelThroughput(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback sink");
        return;
    }
    SinkConnector connector(ntohs(address.sin_port));
    auto proxy = qm::PinnedBrowserProxy::start(
        [](const QUrl& url) {
            return qm::BrowserNavigationPolicy::Verdict{url.toString(),
                                                        url.host(),
                                                        {QStringLiteral("198.51.99.7")},
                                                        true,
                                                        QStringLiteral("The destination is public.")};
        },
        connector);
    if (!proxy) {
        state.SkipWithError("the proxy did not start");
        return;
    }
    const QByteArray chunk(kWriteChunk, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        std::future<qint64> sunk = sinkOnce(listener);
        const int client = openTunnel((*proxy)->endpoint().port);
        state.ResumeTiming();
        bool sent = client >= 0;
        for (qint64 left = kTunnelBytes; sent && left > 0; left -= kWriteChunk)
            sent = sendAll(client, chunk.constData(), kWriteChunk);
        if (client >= 0) ::shutdown(client, SHUT_WR);
        const qint64 total = sunk.get();
        state.PauseTiming();
        if (client >= 0) ::close(client);
        state.ResumeTiming();
        if (!sent || total != kTunnelBytes) {
            state.SkipWithError("the tunnel did not carry every byte");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kTunnelBytes);
    state.counters["MB/s"] =
        benchmark::Counter(double(kTunnelBytes) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    proxy->reset();
    ::close(listener);
}

}  // namespace

BENCHMARK(TunnelThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qm::bench::iterations(5));
