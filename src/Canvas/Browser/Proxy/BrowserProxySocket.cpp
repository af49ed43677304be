#include "Canvas/Browser/Proxy/BrowserProxySocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qm::BrowserProxySocket {

QByteArray response(int status, const char* reason) {
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason +
           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

void sendBestEffortAndClose(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
}

void closeSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace qm::BrowserProxySocket
