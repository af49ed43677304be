#include "Core/Execution/SerialWorkQueue.h"

#include <system_error>
#include <utility>

#include <pthread.h>

namespace qm {

SerialWorkQueue::SerialWorkQueue(const QString& label) {
    try {
        thread_ = std::thread([this] { drain(); });
        // Thread names are capped at 15 bytes; the tail of a dotted label says most.
        const QByteArray name = label.section(QLatin1Char('.'), -1).toUtf8().left(15);
        ::pthread_setname_np(thread_.native_handle(), name.constData());
    } catch (const std::system_error&) {
        // Doing the work in the caller beats not doing it.
        inline_ = true;
    }
}

SerialWorkQueue::~SerialWorkQueue() {
    if (inline_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialWorkQueue::async(std::function<void()> work) {
    if (inline_) {
        work();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialWorkQueue::sync(const std::function<void()>& work) {
    if (inline_) {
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
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) return;  // stopping, and nothing left to do
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        work();
    }
}

}  // namespace qm
