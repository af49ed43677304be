#include "Canvas/Browser/Proxy/UpstreamConnector.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace qm {

namespace {

// The system's sockets: a numeric address only (never a name lookup), IPv4 or IPv6.
class SystemUpstreamConnector final : public UpstreamConnector {
public:
    int beginConnect(const QString& address, quint16 port) override {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        const QByteArray host = address.toUtf8();
        const QByteArray service = QByteArray::number(port);
        if (host.contains('\0') || ::getaddrinfo(host.constData(), service.constData(), &hints, &found) != 0 ||
            !found) {
            errno = EINVAL;
            return -1;
        }
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
        const int fd =
            ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
        if (fd < 0) return -1;
        // EINTR leaves a non-blocking connect running, like EINPROGRESS.
        if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS || errno == EINTR) return fd;
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
};

std::atomic<UpstreamConnector*> gInstalledUpstreamConnector{nullptr};

}  // namespace

UpstreamConnector& UpstreamConnector::installed() {
    if (UpstreamConnector* connector = gInstalledUpstreamConnector.load()) return *connector;
    static SystemUpstreamConnector system;
    return system;
}

void UpstreamConnector::install(UpstreamConnector* connector) { gInstalledUpstreamConnector.store(connector); }

}  // namespace qm
