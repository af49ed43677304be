#include "Core/Execution/SerialWorkQueue.h"

#include <system_error>
#include <utility>

#include <pthread.h>

namespace qm {

SerialWorkQueue::SerialWorkQueue(const QString& label) {
    try {
        m_thread = std::thread([this] { drain(); });
        // Thread names are capped at 15 bytes; the tail of a dotted label says most.
        const QByteArray name = label.section(QLatin1Char('.'), -1).toUtf8().left(15);
        ::pthread_setname_np(m_thread.native_handle(), name.constData());
    } catch (const std::system_error&) {
        // Doing the work in the caller beats not doing it.
        m_inline = true;
    }
}

SerialWorkQueue::~SerialWorkQueue() {
    if (m_inline) return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialWorkQueue::async(std::function<void()> work) {
    if (m_inline) {
        work();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialWorkQueue::sync(const std::function<void()>& work) {
    if (m_inline) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        work();
        // Notify while holding the lock: the waiter cannot return (and destroy
        // these locals) before this item has let go of them.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialWorkQueue::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty()) return;  // stopping, and nothing left to do
            work = std::move(m_pending.front());
            m_pending.pop_front();
        }
        work();
    }
}

}  // namespace qm
