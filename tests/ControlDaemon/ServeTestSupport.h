#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace qm::ControlDaemon::test {

// One blocking exchange with a daemon socket, as the application's transport makes it:
// the bytes answered before the line feed or the end, or none when it could not connect.
inline std::optional<QByteArray> exchangeLine(const QString& socketPath, const QByteArray& line, int seconds = 10) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    (void)!::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
    QByteArray answer;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got <= 0) break;
        answer.append(chunk, got);
        if (answer.contains('\n')) break;
    }
    ::close(fd);
    return answer;
}

inline QJsonObject exchangeJson(const QString& socketPath, const QJsonObject& request) {
    const auto answer = exchangeLine(socketPath, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    return answer ? QJsonDocument::fromJson(answer->left(answer->indexOf('\n'))).object() : QJsonObject{};
}

inline QJsonObject callJson(const QString& socketPath, const QString& tool, const QJsonObject& args) {
    return exchangeJson(socketPath, {{"method", "call"}, {"name", tool}, {"args", args}});
}

}  // namespace qm::ControlDaemon::test
