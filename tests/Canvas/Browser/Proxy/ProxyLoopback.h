#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Canvas/Browser/Proxy/UpstreamConnector.h"

// Blocking loopback sockets for the proxy's tests; every wait is bounded so a fault fails
// the test instead of hanging it.
namespace qm::proxytests {

using namespace std::chrono_literals;

inline constexpr auto kWait = 10s;

// A socket bound to 127.0.0.1 at a port the system chose, and that port.
inline int boundLoopbackSocket(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A listening socket on 127.0.0.1 with a port the system chose.
class LoopbackListener {
public:
    LoopbackListener() {
        m_fd = boundLoopbackSocket(m_port);
        ::listen(m_fd, 128);
    }
    ~LoopbackListener() { close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    quint16 port() const { return m_port; }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    // The next connection, or -1 when none came within `wait`.
    int accept(std::chrono::milliseconds wait = kWait) const {
        pollfd watched{m_fd, POLLIN, 0};
        if (::poll(&watched, 1, int(wait.count())) != 1) return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A loopback port whose accept queue is full and never drained: a connect to it neither
// succeeds nor fails, as to a host that drops the handshake.
class HangingListener {
public:
    HangingListener() {
        m_fd = boundLoopbackSocket(m_port);
        ::listen(m_fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            m_filling[i] = fd;
        }
        pollfd settled{m_filling[0], POLLOUT, 0};
        ::poll(&settled, 1, 200);
    }
    ~HangingListener() {
        for (const int fd : m_filling) ::close(fd);
        ::close(m_fd);
    }
    HangingListener(const HangingListener&) = delete;
    HangingListener& operator=(const HangingListener&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    int m_filling[3] = {-1, -1, -1};
    quint16 m_port = 0;
};

// A loopback port held bound and never listened on: a connect to it is refused. Held, not
// closed and forgotten, so that no other listener on a busy machine takes the port and no
// connect is given it as its own source port (which would connect to itself).
class RefusingPort {
public:
    RefusingPort() { m_fd = boundLoopbackSocket(m_port); }
    ~RefusingPort() { ::close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A blocking connection to 127.0.0.1:`port`, or -1.
inline int connectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// Whether `fd` has something to read (or has ended) within `wait`.
inline bool readable(int fd, std::chrono::milliseconds wait) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, int(wait.count())) == 1;
}

// Reads until `count` bytes arrived, the peer ended, or nothing came for `wait`.
inline QByteArray readBytes(int fd, qsizetype count, std::chrono::milliseconds wait = kWait) {
    QByteArray bytes;
    char chunk[65536];
    while (bytes.size() < count && readable(fd, wait)) {
        const ssize_t n =
            ::recv(fd, chunk, size_t(std::min<qsizetype>(qsizetype(sizeof chunk), count - bytes.size())), 0);
        if (n <= 0) break;
        bytes.append(chunk, n);
    }
    return bytes;
}

// Everything until the peer ends its side (or nothing came for `wait`); `ended` says which.
inline QByteArray readToEnd(int fd, bool* ended = nullptr, std::chrono::milliseconds wait = kWait) {
    QByteArray bytes;
    char chunk[65536];
    if (ended) *ended = false;
    while (readable(fd, wait)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (ended) *ended = n == 0 || errno == ECONNRESET;
            break;
        }
        bytes.append(chunk, n);
    }
    return bytes;
}

// Sends every address to the test's own listener, whatever address it names; addresses
// listed in `failAtOnce` fail before connecting, those in `refuse` reach a loopback port
// that refuses, those in `hang` a port that never completes the handshake. Records
// what it was asked, in order.
class LoopbackConnector final : public UpstreamConnector {
public:
    explicit LoopbackConnector(quint16 port) : m_port(port) {}
    void failAtOnce(const QString& address) {
        std::lock_guard lock(m_mutex);
        m_failAtOnce.insert(address);
    }
    void refuse(const QString& address) {
        std::lock_guard lock(m_mutex);
        m_refuse.insert(address);
    }
    void hang(const QString& address) {
        std::lock_guard lock(m_mutex);
        if (!m_hanging) m_hanging = std::make_unique<HangingListener>();
        m_hang.insert(address);
    }
    QStringList asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    QList<quint16> askedPorts() const {
        std::lock_guard lock(m_mutex);
        return m_askedPorts;
    }

    int beginConnect(const QString& address, quint16 port) override {
        quint16 targetPort = m_port;
        {
            std::lock_guard lock(m_mutex);
            m_asked.append(address);
            m_askedPorts.append(port);
            if (m_failAtOnce.contains(address)) {
                errno = ENETUNREACH;
                return -1;
            }
            if (m_refuse.contains(address)) targetPort = m_refusing.port();
            if (m_hang.contains(address)) targetPort = m_hanging->port();
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(targetPort);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 || errno == EINPROGRESS)
            return fd;
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }

private:
    quint16 m_port;
    RefusingPort m_refusing;
    std::set<QString> m_failAtOnce;
    std::set<QString> m_refuse;
    std::set<QString> m_hang;
    std::unique_ptr<HangingListener> m_hanging;
    mutable std::mutex m_mutex;
    QStringList m_asked;
    QList<quint16> m_askedPorts;
};

}  // namespace qm::proxytests
