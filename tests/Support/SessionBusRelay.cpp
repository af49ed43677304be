#include "Support/SessionBusRelay.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

namespace qm::test {

namespace {

constexpr size_t kRelayChunk = 65536;
constexpr size_t kRelayMaxDescriptors = 64;
constexpr uchar kMethodCall = 1;
constexpr uchar kInterfaceField = 2;
constexpr uchar kMemberField = 3;
constexpr uchar kDestinationField = 6;

// The unix socket of a bus address ("unix:path=…" or "unix:abstract=…") and whether it is
// an abstract one.
std::optional<std::pair<QByteArray, bool>> unixSocketOf(const QByteArray& address) {
    for (const QByteArray& entry : address.split(';')) {
        if (!entry.startsWith("unix:")) continue;
        for (const QByteArray& pair : entry.mid(5).split(',')) {
            const qsizetype equals = pair.indexOf('=');
            const QByteArray key = pair.left(equals);
            if (equals > 0 && (key == "path" || key == "abstract"))
                return std::pair{QByteArray::fromPercentEncoding(pair.mid(equals + 1)), key == "abstract"};
        }
    }
    return std::nullopt;
}

sockaddr_un socketAddress(const QByteArray& path, bool abstract, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    const size_t size = std::min(size_t(path.size()), sizeof address.sun_path - offset - 1);
    std::memcpy(address.sun_path + offset, path.constData(), size);
    length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size + (abstract ? 0 : 1));
    return address;
}

// What one read brought: bytes and the descriptors that came with them.
struct Received {
    QByteArray bytes;
    std::vector<int> descriptors;
    bool closed = false;
};

Received receive(int socket) {
    Received got;
    std::vector<char> data(kRelayChunk);
    iovec io{data.data(), data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRelayMaxDescriptors)];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t read = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (read < 0 && (errno == EAGAIN || errno == EINTR)) return got;
    if (read <= 0) {
        got.closed = true;
        return got;
    }
    got.bytes = QByteArray(data.data(), qsizetype(read));
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            got.descriptors.push_back(descriptor);
        }
    }
    return got;
}

// Writes all of `size` bytes, the waiting descriptors with the first of them; false when the
// peer has gone.
bool sendAll(int socket, const char* bytes, size_t size, std::vector<int>& descriptors) {
    while (size > 0) {
        iovec io{const_cast<char*>(bytes), size};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRelayMaxDescriptors)];
        const size_t count = std::min(descriptors.size(), kRelayMaxDescriptors);
        if (count > 0) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * count);
        }
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return false;
        for (size_t i = 0; i < count; ++i) ::close(descriptors[i]);
        descriptors.erase(descriptors.begin(), descriptors.begin() + qsizetype(count));
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

quint32 word(const QByteArray& bytes, qsizetype at, bool little) {
    if (at < 0 || at + 4 > bytes.size()) return 0;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData() + at);
    return little ? quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24
                  : quint32(b[3]) | quint32(b[2]) << 8 | quint32(b[1]) << 16 | quint32(b[0]) << 24;
}

qsizetype aligned(qsizetype at, qsizetype boundary) { return (at + boundary - 1) / boundary * boundary; }

// The length of the message that `bytes` begin with, once all of it is there; 0 before.
qsizetype messageLength(const QByteArray& bytes) {
    if (bytes.size() < 16) return 0;
    const bool little = bytes[0] == 'l';
    const qsizetype length = aligned(16 + qsizetype(word(bytes, 12, little)), 8) + qsizetype(word(bytes, 4, little));
    return bytes.size() >= length ? length : 0;
}

// Whom the whole message that `bytes` begin with calls.
struct Addressed {
    uchar type = 0;
    QByteArray interface;
    QByteArray member;
    QByteArray destination;
};

Addressed addressed(const QByteArray& bytes) {
    Addressed read{uchar(bytes[1]), {}, {}, {}};
    const bool little = bytes[0] == 'l';
    const qsizetype end = std::min(bytes.size(), 16 + qsizetype(word(bytes, 12, little)));
    qsizetype at = 16;
    while (aligned(at, 8) + 3 < end) {
        at = aligned(at, 8);
        const auto code = uchar(bytes[at]);
        const qsizetype signature = uchar(bytes[at + 1]);
        const char type = bytes[at + 2];
        at += 2 + signature + 1;
        if (type == 's' || type == 'o') {
            at = aligned(at, 4);
            const qsizetype length = qsizetype(word(bytes, at, little));
            const QByteArray value = bytes.mid(at + 4, length);
            at += 4 + length + 1;
            if (code == kInterfaceField) read.interface = value;
            if (code == kMemberField) read.member = value;
            if (code == kDestinationField) read.destination = value;
        } else if (type == 'g' && at < end) {
            at += 1 + uchar(bytes[at]) + 1;
        } else if (type == 'u') {
            at = aligned(at, 4) + 4;
        } else {
            break;
        }
    }
    return read;
}

}  // namespace

// One program's connection and the relay's own to the bus for it.
struct SessionBusRelay::Pair {
    int program = -1;
    int bus = -1;
    // Past the program's "BEGIN": what it sends from then on is messages.
    bool authenticated = false;
    bool held = false;
    bool closed = false;
    // What the program sent that has not gone on yet, and the descriptors that came with it.
    QByteArray fromProgram;
    std::vector<int> toBus;

    ~Pair() {
        for (const int descriptor : toBus) ::close(descriptor);
        ::close(program);
        ::close(bus);
    }
};

SessionBusRelay::SessionBusRelay() {
    if (const auto bus = unixSocketOf(qgetenv("DBUS_SESSION_BUS_ADDRESS"))) {
        m_bus = bus->first;
        m_busAbstract = bus->second;
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address =
        socketAddress(QFile::encodeName(m_folder.filePath(QStringLiteral("bus"))), false, length);
    if (m_folder.isValid() && m_wake >= 0 && listener >= 0 &&
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(listener, 16) == 0) {
        m_listener = listener;
    } else if (listener >= 0) {
        ::close(listener);
    }
    if (listening()) m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
}

SessionBusRelay::~SessionBusRelay() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        wake();
        m_thread.join();
    }
    m_pairs.clear();
    if (m_listener >= 0) ::close(m_listener);
    if (m_wake >= 0) ::close(m_wake);
}

QString SessionBusRelay::address() const {
    return QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("bus"));
}

void SessionBusRelay::holdAt(const QByteArray& interface, const QByteArray& member) {
    const std::lock_guard lock(m_mutex);
    m_holdInterface = interface;
    m_holdMember = member;
    m_heldFor.reset();
    m_armed = true;
}

std::optional<QByteArray> SessionBusRelay::waitForHold(std::stop_token stop, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, stop, limit, [this] { return m_heldFor.has_value(); });
    return m_heldFor;
}

void SessionBusRelay::release() {
    {
        const std::lock_guard lock(m_mutex);
        m_armed = false;
        m_releasing = true;
    }
    wake();
}

void SessionBusRelay::wake() {
    const quint64 one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void SessionBusRelay::accept() {
    const int program = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (program < 0) return;
    auto pair = std::make_unique<Pair>();
    pair->program = program;
    pair->bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = socketAddress(m_bus, m_busAbstract, length);
    // A program the bus will not take is turned away as the bus would.
    if (pair->bus < 0 || ::connect(pair->bus, reinterpret_cast<const sockaddr*>(&address), length) != 0) return;
    m_pairs.push_back(std::move(pair));
}

void SessionBusRelay::passProgramBytes(Pair& pair) {
    while (!pair.fromProgram.isEmpty() && !pair.held) {
        qsizetype length = 0;
        if (!pair.authenticated) {
            // The handshake is lines; the program's "BEGIN" ends it.
            const qsizetype end = pair.fromProgram.indexOf("\r\n");
            if (end < 0) return;
            length = end + 2;
            QByteArray line = pair.fromProgram.left(end);
            if (line.startsWith('\0')) line.remove(0, 1);
            pair.authenticated = line == "BEGIN";
        } else {
            length = messageLength(pair.fromProgram);
            if (length == 0) return;
            const Addressed call = addressed(pair.fromProgram.left(length));
            const std::lock_guard lock(m_mutex);
            if (m_armed && call.type == kMethodCall && call.interface == m_holdInterface &&
                call.member == m_holdMember) {
                m_armed = false;
                pair.held = true;
                m_heldFor = call.destination;
                m_changed.notify_all();
                return;
            }
        }
        if (!sendAll(pair.bus, pair.fromProgram.constData(), size_t(length), pair.toBus)) {
            pair.closed = true;
            return;
        }
        pair.fromProgram.remove(0, length);
    }
}

void SessionBusRelay::serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::vector<pollfd> watched{{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (const auto& pair : m_pairs) {
            watched.push_back({pair->program, POLLIN, 0});
            watched.push_back({pair->bus, POLLIN, 0});
        }
        const size_t pairs = m_pairs.size();
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0 && errno != EINTR) return;
        if (watched[1].revents != 0) {
            quint64 count = 0;
            (void)!::read(m_wake, &count, sizeof count);
        }
        for (size_t i = 0; i < pairs; ++i) {
            Pair& pair = *m_pairs[i];
            if (watched[2 + 2 * i].revents != 0) {
                Received got = receive(pair.program);
                pair.closed = pair.closed || got.closed;
                pair.fromProgram += got.bytes;
                pair.toBus.insert(pair.toBus.end(), got.descriptors.begin(), got.descriptors.end());
                passProgramBytes(pair);
            }
            if (watched[3 + 2 * i].revents != 0) {
                Received got = receive(pair.bus);
                pair.closed = pair.closed || got.closed ||
                              !sendAll(pair.program, got.bytes.constData(), size_t(got.bytes.size()), got.descriptors);
                for (const int descriptor : got.descriptors) ::close(descriptor);
            }
        }
        if ((watched[0].revents & POLLIN) != 0) accept();
        bool releasing = false;
        {
            const std::lock_guard lock(m_mutex);
            releasing = std::exchange(m_releasing, false);
        }
        for (const auto& pair : m_pairs) {
            if (!releasing || !pair->held) continue;
            pair->held = false;
            passProgramBytes(*pair);
        }
        std::erase_if(m_pairs, [](const std::unique_ptr<Pair>& pair) { return pair->closed; });
    }
}

}  // namespace qm::test
