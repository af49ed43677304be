#include "WebEngine/StubProxy.h"

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

namespace qm::test {

namespace {

void serveStubClient(int client) {
    QByteArray header;
    char buffer[1024];
    while (!header.contains("\r\n\r\n") && header.size() < 16384) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        header.append(buffer, got);
    }
    if (header.startsWith("CONNECT stall.")) {
        // Held until the browser gives up on it.
        while (read(client, buffer, sizeof buffer) > 0) {}
    } else {
        static const char refusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)write(client, refusal, sizeof refusal - 1);
    }
    close(client);
}

}  // namespace

quint16 StubProxy::start() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return 0;
    }
    std::thread([listener] {
        for (;;) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::thread(serveStubClient, client).detach();
        }
    }).detach();
    return ntohs(address.sin_port);
}

}  // namespace qm::test
