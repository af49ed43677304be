#include "Canvas/Browser/TestSeam/LoopbackUpstreamConnector.h"

#ifdef QM_BROWSER_TEST_SEAM

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Canvas/Browser/TestSeam/FixtureHostResolver.h"

namespace qm {

// Routes are keyed by the address's bytes, so "2001:DB8::1" and "2001:db8:0::1" meet.
bool LoopbackUpstreamConnector::route(const QString& address, quint16 loopbackPort) {
    const QByteArray bytes = FixtureHostResolver::addressBytes(address);
    if (bytes.isEmpty()) return false;
    const std::lock_guard lock(m_mutex);
    m_routes.insert(bytes, loopbackPort);
    return true;
}

void LoopbackUpstreamConnector::setDefaultPort(quint16 loopbackPort) {
    const std::lock_guard lock(m_mutex);
    m_defaultPort = loopbackPort;
}

std::optional<quint16> LoopbackUpstreamConnector::portFor(const QString& address) const {
    const QByteArray bytes = FixtureHostResolver::addressBytes(address);
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_routes.constFind(bytes); found != m_routes.cend() && !bytes.isEmpty()) return *found;
    return m_defaultPort;
}

int LoopbackUpstreamConnector::beginConnect(const QString& address, quint16) {
    const std::optional<quint16> port = portFor(address);
    if (!port) {
        errno = ENETUNREACH;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(*port);
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0 || errno == EINPROGRESS)
        return fd;
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return -1;
}

}  // namespace qm

#endif
