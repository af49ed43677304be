#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Canvas/Browser/Proxy/UpstreamConnector.h"
#include "ProxyLoopback.h"

namespace qm {
namespace {

using namespace proxytests;

// Whether the non-blocking connect on `fd` completes within the wait.
bool connects(int fd) {
    pollfd watched{fd, POLLOUT, 0};
    if (::poll(&watched, 1, 10'000) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

TEST(UpstreamConnectorTest, ConnectsToANumericAddressWithoutWaiting) {
    LoopbackListener listener;
    const int fd = UpstreamConnector::installed().beginConnect(QStringLiteral("127.0.0.1"), listener.port());
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(connects(fd));
    const int accepted = listener.accept();
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(fd);
}

TEST(UpstreamConnectorTest, ConnectsOverIPv6) {
    const int listenerFD = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (listenerFD < 0 || ::bind(listenerFD, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenerFD, 1) != 0) {
        if (listenerFD >= 0) ::close(listenerFD);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof address;
    ::getsockname(listenerFD, reinterpret_cast<sockaddr*>(&address), &length);
    const int fd = UpstreamConnector::installed().beginConnect(QStringLiteral("::1"), ntohs(address.sin6_port));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(connects(fd));
    ::close(fd);
    ::close(listenerFD);
}

TEST(UpstreamConnectorTest, NeverLooksANameUp) {
    for (const char* address : {"localhost", "pub.quillmere-fixture.net", ""}) {
        SCOPED_TRACE(address);
        errno = 0;
        EXPECT_EQ(UpstreamConnector::installed().beginConnect(QString::fromUtf8(address), 443), -1);
        EXPECT_NE(errno, 0);
    }
}

}  // namespace
}  // namespace qm
