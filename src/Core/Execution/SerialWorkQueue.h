#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QString>

namespace qm {

// One background thread that runs work in the order it was queued, so file
// writes leave the main thread yet stay ordered: a synchronous item runs after
// everything queued before it. Destruction runs what is still queued, then
// stops the thread, so no write asked for is dropped at shutdown.
class SerialWorkQueue {
public:
    explicit SerialWorkQueue(const QString& label);
    ~SerialWorkQueue();

    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it. Never call it from work
    // running on this queue: that would wait for itself.
    void sync(const std::function<void()>& work);

private:
    void drain();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_pending;
    bool m_stopping = false;
    bool m_inline = false;  // no thread could be started: work runs in the caller
    std::thread m_thread;
};

}  // namespace qm
