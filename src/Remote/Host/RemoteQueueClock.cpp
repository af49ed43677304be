#include "Remote/Host/RemoteQueueClock.h"

#include "Remote/Host/RemoteServerQueue.h"

namespace qm {

RemoteQueueClock::RemoteQueueClock(Clock& clock, QObject* clockThreadContext, std::weak_ptr<RemoteServerQueue> queue)
    : m_clock(clock), m_clockThreadContext(clockThreadContext), m_queue(std::move(queue)) {}

void RemoteQueueClock::Awaiter::await_suspend(std::coroutine_handle<> waiting) {
    m_wait = std::make_shared<Wait>(Wait{waiting, false, false});
    m_owner.m_waits.push_back(m_wait);
    // The timer holds only weak ends: a wait stopped early is simply not found.
    QMetaObject::invokeMethod(
        m_owner.m_clockThreadContext.data(),
        [clock = &m_owner.m_clock, delay = m_delay, queue = m_owner.m_queue, weakWait = std::weak_ptr<Wait>(m_wait),
         owner = &m_owner] {
            clock->schedule(delay, [queue, weakWait, owner] {
                const std::shared_ptr<RemoteServerQueue> alive = queue.lock();
                if (!alive) return;
                alive->post([weakWait, owner] {
                    if (const std::shared_ptr<Wait> wait = weakWait.lock()) owner->finish(wait, true);
                });
            });
        },
        Qt::QueuedConnection);
}

void RemoteQueueClock::finish(const std::shared_ptr<Wait>& wait, bool fullDelay) {
    if (wait->done) return;
    wait->done = true;
    wait->fullDelay = fullDelay;
    m_waits.remove(wait);
    wait->waiting.resume();
}

void RemoteQueueClock::stopAll() {
    m_stopped = true;
    const std::list<std::shared_ptr<Wait>> waiting = std::exchange(m_waits, {});
    for (const std::shared_ptr<Wait>& wait : waiting) {
        if (wait->done) continue;
        wait->done = true;
        wait->waiting.resume();
    }
}

}  // namespace qm
