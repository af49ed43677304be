#include "Terminal/Pty/PtyReadLoop.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace qm {

namespace {

// What one read of a terminal gathers before the loop moves on to the next.
constexpr qsizetype kReadGather = 64 * 1024;
epoll_event readable(std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return event;
}

}  // namespace

PtyReadLoop* PtyReadLoop::shared() {
    static PtyReadLoop* const loop = [] {
        auto* started = new PtyReadLoop;
        if (started->start()) return started;
        delete started;
        return static_cast<PtyReadLoop*>(nullptr);
    }();
    return loop;
}

bool PtyReadLoop::start() {
    m_poll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_poll < 0) return false;
    // The loop takes no signal meant for the process.
    sigset_t allSignals;
    sigset_t previousMask;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &previousMask);
    m_thread = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::pthread_setname_np(m_thread.native_handle(), "pty-reader");
    m_thread.detach();
    return true;
}

std::uint64_t PtyReadLoop::add(int master, PtyOutput& output, std::function<void()> queueDelivery) {
    const std::lock_guard lock(m_mutex);
    const std::uint64_t key = m_nextKey++;
    epoll_event event = readable(key);
    if (::epoll_ctl(m_poll, EPOLL_CTL_ADD, master, &event) < 0) return 0;
    m_terminals.emplace(key, Terminal{master, &output, std::move(queueDelivery)});
    return key;
}

void PtyReadLoop::remove(std::uint64_t key) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_terminals.find(key);
    if (found == m_terminals.end()) return;
    // Already gone from the set when it ended or is full.
    ::epoll_ctl(m_poll, EPOLL_CTL_DEL, found->second.master, nullptr);
    m_terminals.erase(found);
}

void PtyReadLoop::resume(int master, std::uint64_t key) const {
    epoll_event event = readable(key);
    ::epoll_ctl(m_poll, EPOLL_CTL_ADD, master, &event);
}

void PtyReadLoop::run() {
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int ready = ::epoll_wait(m_poll, events.data(), int(events.size()), -1);
        if (ready < 0) continue;  // EINTR
        const std::lock_guard lock(m_mutex);
        for (int i = 0; i < ready; ++i) {
            // A terminal removed since the wait began has no entry.
            const auto found = m_terminals.find(events[std::size_t(i)].data.u64);
            if (found != m_terminals.end()) read(found->second);
        }
    }
}

void PtyReadLoop::read(Terminal& terminal) {
    if (m_gathered.isEmpty()) m_gathered = QByteArray(kReadGather, Qt::Uninitialized);
    // One read takes a few kilobytes; read on until the terminal is empty for now.
    qsizetype size = 0;
    bool ended = false;
    while (size < kReadGather) {
        const ssize_t count = ::read(terminal.master, m_gathered.data() + size, std::size_t(kReadGather - size));
        if (count > 0) {
            size += qsizetype(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // EIO: every holder of the terminal's other side has closed it.
        ended = true;
        break;
    }
    bool queue = false;
    {
        PtyOutput& output = *terminal.output;
        const std::lock_guard lock(output.mutex);
        output.bytes.append(m_gathered.constData(), size);
        output.readBytes += size;
        output.endOfOutput = ended;
        // A full or ended terminal leaves the set: its hang-up would wake the loop at once.
        const bool full = !ended && output.bytes.size() >= capacity;
        if (ended || full) ::epoll_ctl(m_poll, EPOLL_CTL_DEL, terminal.master, nullptr);
        output.waitingForRoom = full;
        queue = (size > 0 || ended) && !output.deliveryQueued;
        if (queue) output.deliveryQueued = true;
    }
    if (queue) terminal.queueDelivery();
}

}  // namespace qm
