#include "Platform/InstanceActivation.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcActivation, "app")

namespace qm {

namespace {

bool peerIsSameUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

bool fillAddress(const QString& socketPath, sockaddr_un& address) {
    const QByteArray path = QFile::encodeName(socketPath);
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);
    return true;
}

}  // namespace

InstanceActivationServer::InstanceActivationServer(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceActivationServer::acceptPending);
}

InstanceActivationServer::~InstanceActivationServer() {
    const QString path = m_server->fullServerName();
    m_server->close();
    if (!path.isEmpty()) QLocalServer::removeServer(path);
}

bool InstanceActivationServer::listen(const QString& socketPath) {
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        qCWarning(lcActivation, "event=activation_listen_failed error=\"%s\"", qUtf8Printable(m_server->errorString()));
        return false;
    }
    return true;
}

QString InstanceActivationServer::socketPath() const { return m_server->fullServerName(); }

void InstanceActivationServer::acceptPending() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket->socketDescriptor())) {
            qCWarning(lcActivation, "event=activation_refused reason=peer_uid");
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line == InstanceActivation::kRequest) {
                socket->write(InstanceActivation::kReply);
                socket->flush();
                Q_EMIT activationRequested();
            } else if (line == InstanceActivation::kToggleVoiceRequest) {
                socket->write(InstanceActivation::kReply);
                socket->flush();
                Q_EMIT voiceToggleRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

namespace InstanceActivation {

namespace {

bool send(const QString& socketPath, const char* request, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    if (!fillAddress(socketPath, address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const size_t length = std::strlen(request);
        if (::send(fd, request, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length)) {
            pollfd waiter{fd, POLLIN, 0};
            int ready;
            do {
                ready = poll(&waiter, 1, static_cast<int>(timeout.count()));
            } while (ready < 0 && errno == EINTR);
            char reply[8] = {};
            if (ready > 0 && recv(fd, reply, sizeof reply - 1, 0) > 0) answered = std::strcmp(reply, kReply) == 0;
        }
    }
    close(fd);
    return answered;
}

}  // namespace

bool requestForeground(const QString& socketPath, std::chrono::milliseconds timeout) {
    return send(socketPath, kRequest, timeout);
}

bool requestVoiceToggle(const QString& socketPath, std::chrono::milliseconds timeout) {
    return send(socketPath, kToggleVoiceRequest, timeout);
}

}  // namespace InstanceActivation

}  // namespace qm
