#pragma once

#include <functional>
#include <memory>

#include <QThread>

// The listener's one serial queue: a thread of its own with an event loop, which owns
// the web-socket listener, every link, the connection table and all sealing and
// sending. Jobs run in the order they were posted.
namespace qm {

class RemoteServerQueue {
public:
    RemoteServerQueue();
    // Stops the thread after the jobs already posted.
    ~RemoteServerQueue();

    RemoteServerQueue(const RemoteServerQueue&) = delete;
    RemoteServerQueue& operator=(const RemoteServerQueue&) = delete;

    void post(std::function<void()> job) const;
    // Runs `job` on the queue and returns once it has run; never call it on the queue.
    void runAndWait(std::function<void()> job) const;
    bool isCurrent() const { return QThread::currentThread() == m_thread.get(); }
    QThread* thread() const { return m_thread.get(); }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context;
};

}  // namespace qm
