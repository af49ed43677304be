#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A control daemon's client at its barest: one connection, one line out, everything that
// comes back until the daemon hangs up, the first line feed, or the receive timeout.
// Blocking; the daemons under test serve on threads or processes of their own.
namespace qm::test {

struct RawCuaReply {
    QByteArray bytes;
    bool timedOut = false;  // the daemon went quiet before a line feed or hang-up
    int reads = 0;          // how many pieces the reply came in
};

inline std::expected<RawCuaReply, QString> rawCuaExchange(const QString& socketPath, const QByteArray& line,
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toUtf8();
    if (size_t(path.size()) >= sizeof address.sun_path) return std::unexpected(QStringLiteral("path too long"));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(QStringLiteral("socket"));
    timeval wait{};
    wait.tv_sec = timeout.count() / 1000;
    wait.tv_usec = (timeout.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::unexpected(QStringLiteral("connect"));
    }
    if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()) {
        ::close(fd);
        return std::unexpected(QStringLiteral("write"));
    }
    RawCuaReply reply;
    while (!reply.bytes.contains('\n')) {
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) reply.timedOut = true;
        if (n <= 0) break;
        reply.bytes.append(chunk, n);
        reply.reads += 1;
    }
    ::close(fd);
    return reply;
}

// The envelope of one request; an empty object when the answer is no JSON object line.
inline QJsonObject rawCuaEnvelope(const QString& socketPath, const QJsonObject& request) {
    const auto reply = rawCuaExchange(socketPath, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!reply) return {};
    const qsizetype end = reply->bytes.indexOf('\n');
    return QJsonDocument::fromJson(end < 0 ? reply->bytes : reply->bytes.left(end)).object();
}

inline QJsonObject rawCuaCall(const QString& socketPath, const QString& tool, const QJsonObject& args) {
    return rawCuaEnvelope(socketPath, {{"method", "call"},
                                       {"name", tool},
                                       {"args", args},
                                       {"observation_origin", "direct"},
                                       {"client_kind", "unknown"}});
}

}  // namespace qm::test
