#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <QtGlobal>

namespace qm::test {

// A listening socket on 127.0.0.1 (an ephemeral port) and the thread that accepts on it,
// handing each connection's socket to `accepted`, which then owns it. Stops, and joins its
// thread, when destroyed.
class LoopbackAcceptLoop {
public:
    explicit LoopbackAcceptLoop(std::function<void(int fd)> accepted);
    ~LoopbackAcceptLoop();
    LoopbackAcceptLoop(const LoopbackAcceptLoop&) = delete;
    LoopbackAcceptLoop& operator=(const LoopbackAcceptLoop&) = delete;

    bool isListening() const { return m_listener >= 0; }
    quint16 port() const { return m_port; }
    // Connections accepted so far.
    int acceptedCount() const { return m_accepted.load(); }

private:
    void run();

    std::function<void(int fd)> m_onAccepted;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

}  // namespace qm::test
