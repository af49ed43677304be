#include "Support/FakeCuaDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {
namespace {

// A request line beyond this is no client of ours.
constexpr qsizetype kDaemonMaximumRequest = 8 * 1024 * 1024;

QString daemonCallFailure(const char* call) {
    return QString::fromLatin1(call) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// The socket address of `path`; none when the path does not fit.
std::optional<sockaddr_un> daemonAddress(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return address;
}

}  // namespace

FakeCuaDaemon::FakeCuaDaemon(Options options) : m_options(std::move(options)) {
    const std::optional<sockaddr_un> address = daemonAddress(m_options.socketPath);
    if (!address) {
        m_failure = QStringLiteral("bind: the socket path does not fit");
        return;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        m_failure = daemonCallFailure("socket");
        return;
    }
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        m_failure = daemonCallFailure("bind");
        ::close(listener);
        return;
    }
    // Only this user may connect, as the daemon allows.
    if (::chmod(address->sun_path, 0600) != 0 || ::listen(listener, 64) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_failure = daemonCallFailure("listen");
        ::close(listener);
        ::unlink(address->sun_path);
        return;
    }
    m_misbehaviours = std::move(m_options.misbehaviours);
    m_listener = listener;
    m_acceptor = std::thread([this] { acceptLoop(); });
}

FakeCuaDaemon::~FakeCuaDaemon() {
    stop();
    for (const int fd : m_wake)
        if (fd >= 0) ::close(fd);
}

void FakeCuaDaemon::stop() {
    if (m_listener < 0 || m_stopping.exchange(true)) return;
    // The pipe stays readable from here on: every wait of every connection sees it.
    const char stopByte = 1;
    (void)!::write(m_wake[1], &stopByte, 1);
    m_acceptor.join();
    std::unique_lock lock(m_mutex);
    m_served.wait(lock, [this] { return m_serving == 0; });
    ::close(m_listener);
    m_listener = -1;
    ::unlink(m_options.socketPath.toUtf8().constData());
}

void FakeCuaDaemon::misbehave(FakeCuaMisbehaviour misbehaviour) {
    std::lock_guard lock(m_mutex);
    m_misbehaviours.push_back(std::move(misbehaviour));
}

void FakeCuaDaemon::clearMisbehaviours() {
    std::lock_guard lock(m_mutex);
    m_misbehaviours.clear();
}

void FakeCuaDaemon::setScriptedAnswer(std::function<std::optional<QJsonObject>(const FakeCuaRequest&)> answer) {
    std::lock_guard lock(m_mutex);
    m_scriptedAnswer = std::move(answer);
}

std::vector<FakeCuaRequest> FakeCuaDaemon::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<FakeCuaRequest> FakeCuaDaemon::calls(const QString& tool) const {
    std::lock_guard lock(m_mutex);
    std::vector<FakeCuaRequest> found;
    for (const FakeCuaRequest& request : m_requests)
        if (request.method == u"call" && request.name == tool) found.push_back(request);
    return found;
}

void FakeCuaDaemon::acceptLoop() {
    for (;;) {
        pollfd watched[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        m_connections.fetch_add(1);
        {
            std::lock_guard lock(m_mutex);
            m_serving += 1;
        }
        // Each connection on its own thread: one held open must not stall the next.
        std::thread([this, fd] {
            serve(fd);
            ::close(fd);
            std::lock_guard lock(m_mutex);
            m_serving -= 1;
            m_served.notify_all();
        }).detach();
    }
}

bool FakeCuaDaemon::waitReadable(int fd) const {
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || watched[1].revents != 0) return false;
        return watched[0].revents != 0;
    }
}

bool FakeCuaDaemon::sendAll(int fd, const QByteArray& bytes) const {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

void FakeCuaDaemon::serve(int fd) {
    if (m_options.relayTo) {
        relay(fd);
        return;
    }
    QByteArray received;
    while (!received.contains('\n')) {
        if (!waitReadable(fd)) return;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n == 0) break;
        received.append(chunk, n);
        if (received.size() > kDaemonMaximumRequest) return;
    }
    if (received.isEmpty()) return;
    const qsizetype end = received.indexOf('\n');
    const FakeCuaRequest request = FakeCuaWorld::parseRequest(end < 0 ? received : received.left(end));
    std::function<void(const FakeCuaRequest&)> observer;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        observer = m_options.onRequest;
    }
    if (observer) observer(request);
    answer(fd, request);
}

std::optional<FakeCuaMisbehaviour> FakeCuaDaemon::takeMisbehaviour(const FakeCuaRequest& request) {
    using Kind = FakeCuaMisbehaviour::Kind;
    const bool call = request.method == u"call";
    std::lock_guard lock(m_mutex);
    for (FakeCuaMisbehaviour& rule : m_misbehaviours) {
        if (rule.times == 0) continue;
        if (rule.tool && (!call || request.name != *rule.tool)) continue;
        if ((rule.kind == Kind::expiredManifest || rule.kind == Kind::refuseBackground) && !call) continue;
        if (rule.kind == Kind::refuseBackground && request.args.value("delivery_mode").toString() != u"background")
            continue;
        if (rule.times > 0) rule.times -= 1;
        return rule;
    }
    return std::nullopt;
}

void FakeCuaDaemon::answer(int fd, const FakeCuaRequest& request) {
    using Kind = FakeCuaMisbehaviour::Kind;
    const std::optional<FakeCuaMisbehaviour> rule = takeMisbehaviour(request);
    if (rule) {
        switch (rule->kind) {
        case Kind::refuse: (void)sendAll(fd, FakeCuaWorld::line(FakeCuaWorld::refusal(rule->error))); return;
        case Kind::expiredManifest: (void)sendAll(fd, FakeCuaWorld::line(FakeCuaWorld::expiredManifest())); return;
        case Kind::refuseBackground:
            (void)sendAll(fd, FakeCuaWorld::line(FakeCuaWorld::backgroundRefusal(request.name)));
            return;
        case Kind::closeWithoutAnswer: return;
        case Kind::neverAnswer:
            // Held until the client hangs up or the daemon stops.
            while (waitReadable(fd)) {
                char drained[4096];
                if (::recv(fd, drained, sizeof drained, 0) <= 0 && errno != EINTR) return;
            }
            return;
        case Kind::trickle:
        case Kind::oversized: break;
        }
    }
    std::function<std::optional<QJsonObject>(const FakeCuaRequest&)> scripted;
    {
        std::lock_guard lock(m_mutex);
        scripted = m_scriptedAnswer;
    }
    std::optional<QJsonObject> envelope = scripted ? scripted(request) : std::nullopt;
    if (!envelope && m_options.desktop) {
        const QString snapshot = QStringLiteral("snapshot-%1").arg(m_snapshots.fetch_add(1) + 1);
        envelope = FakeCuaWorld::answer(*m_options.desktop, request, snapshot);
    }
    if (!envelope) envelope = FakeCuaWorld::refusal(QStringLiteral("No desktop to answer from."));
    QByteArray bytes = FakeCuaWorld::line(*envelope);
    if (rule && rule->kind == Kind::oversized && bytes.size() < rule->bytes)
        bytes.insert(bytes.size() - 1, rule->bytes - bytes.size(), ' ');
    if (!rule || rule->kind != Kind::trickle) {
        (void)sendAll(fd, bytes);
        return;
    }
    for (const char byte : std::as_const(bytes)) {
        if (!sendAll(fd, QByteArray(1, byte))) return;
        // The stop ends the trickle; the interval passing only lets the next byte go.
        pollfd stopWatch{m_wake[0], POLLIN, 0};
        if (::poll(&stopWatch, 1, int(rule->interval.count())) > 0) return;
    }
}

void FakeCuaDaemon::relay(int fd) {
    const std::optional<sockaddr_un> address = daemonAddress(*m_options.relayTo);
    const int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!address || upstream < 0 ||
        ::connect(upstream, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (upstream >= 0) ::close(upstream);
        return;
    }
    // Both ways until the far daemon hangs up; the client's own end of writing is passed on.
    bool clientOpen = true;
    for (;;) {
        pollfd watched[3] = {{clientOpen ? fd : -1, POLLIN, 0}, {upstream, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[2].revents != 0) break;
        char chunk[65536];
        if (watched[0].revents != 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0 && !sendAll(upstream, QByteArray(chunk, n))) break;
            if (n == 0 || (n < 0 && errno != EINTR)) {
                clientOpen = false;
                ::shutdown(upstream, SHUT_WR);
            }
        }
        if (watched[1].revents != 0) {
            const ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !sendAll(fd, QByteArray(chunk, n))) break;
        }
    }
    ::close(upstream);
}

}  // namespace qm::test
