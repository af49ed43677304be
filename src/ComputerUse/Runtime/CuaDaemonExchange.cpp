#include "ComputerUse/Runtime/CuaDaemonExchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm::CuaDaemonExchange {
namespace {

using ExchangeClock = std::chrono::steady_clock;
using Kind = CuaTransportError::Kind;

constexpr std::size_t kExchangeReadChunk = 65536;
// sun_path holds 104 bytes with its terminating NUL on every platform the daemon knows.
constexpr qsizetype kExchangeMaximumPathBytes = 103;
// How often a wait for the answer looks at the caller's token.
constexpr std::chrono::milliseconds kExchangeTokenPoll{100};
// A timeout that is no positive finite number still bounds every wait.
constexpr double kExchangeShortestTimeout = 1e-6;
constexpr double kExchangeLongestTimeout = 86400.0;

QString exchangeErrorText(int error) {
    char buffer[256];
    // The GNU form: the text may or may not be in `buffer`.
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

CuaTransportError systemCallFailed(const char* call, int error) {
    return CuaTransportError{Kind::systemCall,
                             QString::fromLatin1(call) + QStringLiteral(": ") + exchangeErrorText(error)};
}

struct ExchangeSocket {
    int fd = -1;
    ~ExchangeSocket() {
        if (fd >= 0) ::close(fd);
    }
};

double boundedTimeout(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return kExchangeShortestTimeout;
    return std::min(seconds, kExchangeLongestTimeout);
}

timeval waitLimit(double seconds) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(seconds);
    limit.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(limit.tv_sec)) * 1e6);
    // Zero would mean no limit at all.
    if (limit.tv_sec == 0 && limit.tv_usec == 0) limit.tv_usec = 1;
    return limit;
}

std::optional<CuaTransportError> connectTo(int fd, const QByteArray& path, double timeout) {
    const timeval limit = waitLimit(timeout);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return systemCallFailed("setsockopt", errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EINTR) return systemCallFailed("connect", errno);
    }
    // Anyone may bind a socket where a path points: only this user's (or the system's) daemon is spoken to.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return systemCallFailed("getsockopt", errno);
    if (peer.uid != ::geteuid() && peer.uid != 0) return CuaTransportError{Kind::peerRejected, {}};
    return std::nullopt;
}

std::optional<CuaTransportError> writeAll(int fd, const QByteArray& request) {
    const char* data = request.constData();
    auto left = static_cast<std::size_t>(request.size());
    while (left > 0) {
        // MSG_NOSIGNAL: a daemon that went away fails the send instead of raising SIGPIPE.
        const ssize_t written = ::send(fd, data, left, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return systemCallFailed("write", errno);
        if (written == 0) return systemCallFailed("write", EIO);
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

int pollMilliseconds(ExchangeClock::duration wait) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<std::int64_t>(milliseconds, 1, 1'000'000));
}

// Waits until `fd` can be read: each wait is bounded by `timeout`, the whole answer by
// `deadline`, and a cancelled token stops the wait.
std::optional<CuaTransportError> awaitReadable(int fd, ExchangeClock::time_point waitEnd,
                                               ExchangeClock::time_point deadline,
                                               const std::shared_ptr<EffectCancellationToken>& token) {
    for (;;) {
        if (token && token->isCancelled()) return CuaTransportError{Kind::cancelled, cancelledWhileReading};
        const auto now = ExchangeClock::now();
        if (now >= deadline) return systemCallFailed("read", ETIMEDOUT);
        if (now >= waitEnd) return systemCallFailed("read", EAGAIN);
        ExchangeClock::duration wait = std::min(waitEnd, deadline) - now;
        if (token) wait = std::min<ExchangeClock::duration>(wait, kExchangeTokenPoll);
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, pollMilliseconds(wait));
        if (ready > 0) return std::nullopt;
        if (ready < 0 && errno != EINTR) return systemCallFailed("read", errno);
    }
}

std::expected<CuaDaemonResponse, CuaTransportError> readResponse(
    int fd, double timeout, qint64 maximumBytes, const std::shared_ptr<EffectCancellationToken>& token) {
    const auto wait = std::chrono::duration_cast<ExchangeClock::duration>(std::chrono::duration<double>(timeout));
    const auto deadline = ExchangeClock::now() + 2 * wait;
    auto waitEnd = ExchangeClock::now() + wait;
    QByteArray response;
    QByteArray chunk(static_cast<qsizetype>(kExchangeReadChunk), Qt::Uninitialized);
    bool lineEnded = false;
    while (!lineEnded) {
        if (auto failure = awaitReadable(fd, waitEnd, deadline, token)) return std::unexpected(*failure);
        const ssize_t received = ::recv(fd, chunk.data(), kExchangeReadChunk, MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(systemCallFailed("read", errno));
        }
        if (received == 0) break;
        if (response.size() + received > maximumBytes)
            return std::unexpected(CuaTransportError{Kind::responseTooLarge, {}});
        const QByteArrayView piece(chunk.constData(), received);
        lineEnded = piece.contains('\n');
        response.append(piece);
        waitEnd = ExchangeClock::now() + wait;
    }
    if (response.isEmpty()) return std::unexpected(CuaTransportError{Kind::emptyResponse, {}});
    return CuaDaemonResponse{std::move(response)};
}

}  // namespace

std::expected<CuaDaemonResponse, CuaTransportError> exchangeBlocking(
    const QString& socketPath, const QByteArray& request, double timeoutSeconds, qint64 maximumBytes,
    const std::shared_ptr<EffectCancellationToken>& cancellationToken) {
    if (cancellationToken && cancellationToken->isCancelled())
        return std::unexpected(CuaTransportError{Kind::cancelled, {}});
    const QByteArray path = socketPath.toUtf8();
    // A NUL inside would name another socket, or one in the abstract namespace.
    if (path.size() > kExchangeMaximumPathBytes || path.contains('\0'))
        return std::unexpected(CuaTransportError{Kind::invalidSocketPath, {}});
    const double timeout = boundedTimeout(timeoutSeconds);

    ExchangeSocket socket;
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0) return std::unexpected(systemCallFailed("socket", errno));
    if (auto failure = connectTo(socket.fd, path, timeout)) return std::unexpected(*failure);

    std::optional<CuaTransportError> writeFailure;
    const auto write = [&] { writeFailure = writeAll(socket.fd, request); };
    if (cancellationToken) {
        if (!cancellationToken->performIfActive(write)) return std::unexpected(CuaTransportError{Kind::cancelled, {}});
    } else {
        write();
    }
    if (writeFailure) return std::unexpected(*writeFailure);
    return readResponse(socket.fd, timeout, maximumBytes, cancellationToken);
}

}  // namespace qm::CuaDaemonExchange
