#include "Canvas/Browser/Policy/CAresHostResolver.h"

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

namespace qm {

namespace {

using CAresClock = std::chrono::steady_clock;

constexpr auto kCAresDeadline = std::chrono::milliseconds(4000);
constexpr int kCAresSliceMs = 1000;
// Retransmit within the deadline; four tries of a doubling 1 s outlast it for up to three
// servers, so a silent network ends in our time-out, not in c-ares' own.
constexpr int kCAresTryTimeoutMs = 1000;
constexpr int kCAresTries = 4;

QString cAresFailed(int status) { return QStringLiteral("DNS resolution failed (error %1).").arg(status); }

QString cAresCouldNotStart(int status) {
    return QStringLiteral("DNS resolution could not start (error %1).").arg(status);
}

int cAresLibraryStatus() {
    static std::once_flag once;
    static int status = ARES_SUCCESS;
    std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
    return status;
}

// One lookup's answer; c-ares calls back once, on the polling thread, so no lock.
struct CAresLookup {
    QList<QByteArray> addresses;
    std::optional<QString> error;
    bool receivedTerminalBatch = false;
};

void cAresCollect(void* context, int status, int, ares_addrinfo* result) {
    auto* lookup = static_cast<CAresLookup*>(context);
    if (lookup == nullptr || lookup->receivedTerminalBatch) {
        ares_freeaddrinfo(result);
        return;
    }
    lookup->receivedTerminalBatch = true;
    // A name that does not exist, or has no address records, is an answer with no addresses.
    if (status == ARES_ENOTFOUND || status == ARES_ENODATA) {
        ares_freeaddrinfo(result);
        return;
    }
    if (status != ARES_SUCCESS) lookup->error = cAresFailed(status);
    for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
        if (node->ai_family == AF_INET && node->ai_addr) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
            lookup->addresses.append(QByteArray(reinterpret_cast<const char*>(&v4->sin_addr), 4));
        } else if (node->ai_family == AF_INET6 && node->ai_addr) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
            lookup->addresses.append(QByteArray(reinterpret_cast<const char*>(v6->sin6_addr.s6_addr), 16));
        }
    }
    ares_freeaddrinfo(result);
}

class CAresChannel {
public:
    ~CAresChannel() {
        if (m_channel) ares_destroy(m_channel);
    }
    ares_channel* out() { return &m_channel; }
    ares_channel get() const { return m_channel; }

private:
    ares_channel m_channel = nullptr;
};

// Opens a channel that asks only DNS for exactly the name given; an error text when it cannot.
std::optional<QString> cAresOpen(CAresChannel& channel, const QStringList& servers) {
    if (const int status = cAresLibraryStatus(); status != ARES_SUCCESS) return cAresCouldNotStart(status);
    ares_options options{};
    options.flags = ARES_FLAG_NOSEARCH;
    options.timeout = kCAresTryTimeoutMs;
    options.tries = kCAresTries;
    int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    // Chosen servers answer alone: the hosts file must not speak for them.
    char dnsOnly[] = "b";
    if (!servers.isEmpty()) {
        options.lookups = dnsOnly;
        mask |= ARES_OPT_LOOKUPS;
    }
    if (const int status = ares_init_options(channel.out(), &options, mask); status != ARES_SUCCESS)
        return cAresCouldNotStart(status);
    if (!servers.isEmpty()) {
        const QByteArray list = servers.join(QLatin1Char(',')).toLatin1();
        if (const int status = ares_set_servers_ports_csv(channel.get(), list.constData()); status != ARES_SUCCESS)
            return cAresCouldNotStart(status);
    }
    return std::nullopt;
}

struct CAresWait {
    std::vector<pollfd> fds;
    int timeoutMs = 0;
};

CAresWait cAresNextWait(ares_channel channel, int sliceMs) {
    CAresWait wait;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
        if (events != 0) wait.fds.push_back(pollfd{sockets[i], events, 0});
    }
    // Wake for c-ares' own retransmissions too.
    timeval cap{sliceMs / 1000, (sliceMs % 1000) * 1000};
    timeval next{};
    const timeval* due = ares_timeout(channel, &cap, &next);
    wait.timeoutMs = std::max(1, int(due->tv_sec * 1000 + due->tv_usec / 1000));
    return wait;
}

}  // namespace

CAresHostResolver::CAresHostResolver(QStringList servers) : m_servers(std::move(servers)) {}

HostResolution CAresHostResolver::resolve(const QString& host) {
    CAresLookup lookup;
    CAresChannel channel;
    if (std::optional<QString> failure = cAresOpen(channel, m_servers)) return HostResolution{{}, failure};

    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    // The caller sorts; c-ares' own sorting would probe a route to every answer.
    hints.ai_flags = ARES_AI_NOSORT;
    const QByteArray name = host.toLatin1();
    ares_getaddrinfo(channel.get(), name.constData(), nullptr, &hints, cAresCollect, &lookup);

    std::optional<QString> failure;
    const auto deadline = CAresClock::now() + kCAresDeadline;
    // c-ares answers a lookup once, with every address: that answer is the terminal batch.
    while (!lookup.receivedTerminalBatch && CAresClock::now() < deadline) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CAresClock::now());
        CAresWait wait = cAresNextWait(channel.get(), kCAresSliceMs);
        const int timeoutMs = std::max<int>(1, std::min<int>(wait.timeoutMs, int(remaining.count())));
        const int ready = poll(wait.fds.data(), nfds_t(wait.fds.size()), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = QStringLiteral("DNS resolver polling failed.");
            break;
        }
        if (ready == 0) {
            ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (const pollfd& fd : wait.fds) {
            const bool readable = (fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (fd.revents & POLLOUT) != 0;
            if (readable || writable)
                ares_process_fd(channel.get(), readable ? fd.fd : ARES_SOCKET_BAD, writable ? fd.fd : ARES_SOCKET_BAD);
        }
    }
    if (lookup.receivedTerminalBatch) return HostResolution{lookup.addresses, lookup.error};
    // Destroying the channel cancels the query; its late callback must not count.
    lookup.receivedTerminalBatch = true;
    return HostResolution{{}, failure.value_or(QStringLiteral("DNS resolution timed out after 4 seconds."))};
}

}  // namespace qm
