#include "ControlDaemon/DaemonServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include "ControlDaemon/DaemonResults.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcControlDaemonServer, "control-daemon")

namespace qm::ControlDaemon {
namespace {

// sun_path holds 108 bytes here; the application keeps to the 104 of other systems.
constexpr qsizetype kSocketPathLimit = 103;
constexpr qsizetype kReadChunk = 64 * 1024;

QString serverSystemError(const char* call) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

// The daemon's files live only in a private folder: a real directory of this user that
// no one else may enter.
std::expected<void, QString> checkPrivateFolder(const QString& folder) {
    struct stat status {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return std::unexpected(
            QStringLiteral("the folder %1 cannot be read (%2)").arg(folder, serverSystemError("lstat")));
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700)
        return std::unexpected(
            QStringLiteral("the folder %1 must be a directory of this user with mode 0700").arg(folder));
    return {};
}

std::expected<void, QString> clearStaleSocket(const QByteArray& path) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(serverSystemError("lstat"));
    }
    if (!S_ISSOCK(status.st_mode))
        return std::unexpected(QStringLiteral("something other than a socket is in the way"));
    if (::unlink(path.constData()) != 0) return std::unexpected(serverSystemError("unlink"));
    return {};
}

std::expected<int, QString> bindSocket(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(serverSystemError("socket"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The folder is private already; the mask keeps the socket so from its first moment.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(previous);
    if (bound != 0 || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 64) != 0) {
        const QString reason = serverSystemError(bound != 0 ? "bind" : "listen");
        ::close(fd);
        return std::unexpected(reason);
    }
    return fd;
}

std::expected<void, QString> writePidFile(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(serverSystemError("open"));
    struct stat status {};
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
    const bool written = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
                         ::fchmod(fd, 0600) == 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    if (!written) return std::unexpected(QStringLiteral("the pid file cannot be written"));
    return {};
}

}  // namespace

struct DaemonServer::Connection {
    QSocketNotifier* notifier = nullptr;
    QTimer* timeout = nullptr;
    QByteArray buffer;
};

DaemonServer::DaemonServer(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

DaemonServer::~DaemonServer() {
    while (!m_connections.empty()) close(m_connections.begin()->first);
    if (m_listener >= 0) ::close(m_listener);
    removeFiles();
}

std::expected<void, QString> DaemonServer::listen() {
    const QByteArray path = QFile::encodeName(m_options.socketPath);
    if (path.size() > kSocketPathLimit)
        return std::unexpected(QStringLiteral("the socket path is longer than %1 bytes").arg(kSocketPathLimit));
    if (const auto folder = checkPrivateFolder(QFileInfo(m_options.socketPath).path()); !folder) return folder;
    if (const auto folder = checkPrivateFolder(QFileInfo(m_options.pidFile).path()); !folder) return folder;
    if (const auto cleared = clearStaleSocket(path); !cleared)
        return std::unexpected(QStringLiteral("the socket cannot be made: %1").arg(cleared.error()));
    const auto listener = bindSocket(path);
    if (!listener) return std::unexpected(QStringLiteral("the socket cannot be made: %1").arg(listener.error()));
    m_listener = *listener;
    m_madeSocket = true;
    m_acceptNotifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &DaemonServer::acceptPending);
    if (const auto written = writePidFile(m_options.pidFile); !written)
        return std::unexpected(QStringLiteral("the pid file cannot be written: %1").arg(written.error()));
    m_madePidFile = true;
    return {};
}

void DaemonServer::acceptPending() {
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: all taken; anything else: the next readiness tries again
        }
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            qCWarning(lcControlDaemonServer, "peer refused uid=%u", unsigned(peer.uid));
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(connection->notifier, &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
        connection->timeout = new QTimer(this);
        connection->timeout->setSingleShot(true);
        connect(connection->timeout, &QTimer::timeout, this, [this, fd] { close(fd); });
        connection->timeout->start(m_options.readTimeout);
        m_connections.emplace(fd, std::move(connection));
    }
}

void DaemonServer::readFrom(int fd) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end()) return;
    QByteArray& buffer = found->second->buffer;
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got < 0) return close(fd);
        if (got == 0) {
            // A client may end its line with the connection instead of a line feed.
            if (buffer.isEmpty()) return close(fd);
            return enqueue(fd, buffer);
        }
        buffer.append(chunk, got);
        if (const qsizetype end = buffer.indexOf('\n'); end >= 0 && end <= m_options.requestLimit)
            return enqueue(fd, buffer.left(end));
        if (buffer.size() > m_options.requestLimit) {
            writeAnswer(fd, DaemonResults::rejected(QStringLiteral("The request exceeded its bound.")));
            return close(fd);
        }
    }
}

void DaemonServer::enqueue(int fd, QByteArray line) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end()) return;
    found->second->notifier->setEnabled(false);
    found->second->timeout->stop();
    m_queue.emplace_back(fd, std::move(line));
    answerQueued();
}

void DaemonServer::answerQueued() {
    // A tool may spin a nested event loop; requests completed meanwhile wait their turn.
    if (m_answering) return;
    m_answering = true;
    while (!m_queue.empty()) {
        auto [fd, line] = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_connections.contains(fd)) continue;
        writeAnswer(fd, m_options.answer(line));
        close(fd);
    }
    m_answering = false;
}

void DaemonServer::writeAnswer(int fd, const QByteArray& answer) const {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_options.writeTimeout);
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(m_options.writeTimeout - seconds);
    const timeval limit{time_t(seconds.count()), suseconds_t(micro.count())};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    qsizetype done = 0;
    while (done < answer.size()) {
        const ssize_t sent = ::send(fd, answer.constData() + done, size_t(answer.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            qCWarning(lcControlDaemonServer, "answer not delivered bytes=%lld", qlonglong(answer.size()));
            return;
        }
        done += sent;
    }
}

void DaemonServer::close(int fd) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end()) return;
    // Deleted later: this may run inside the notifier's or the timer's own signal.
    found->second->notifier->setEnabled(false);
    found->second->notifier->deleteLater();
    found->second->timeout->stop();
    found->second->timeout->deleteLater();
    ::close(fd);
    m_connections.erase(found);
}

void DaemonServer::removeFiles() {
    if (m_madeSocket) {
        const QByteArray path = QFile::encodeName(m_options.socketPath);
        struct stat status {};
        if (::lstat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.constData());
    }
    if (m_madePidFile) ::unlink(QFile::encodeName(m_options.pidFile).constData());
    m_madeSocket = m_madePidFile = false;
}

}  // namespace qm::ControlDaemon
