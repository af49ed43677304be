#include "Orchestrator/Toolkit/SpotifyMutationGate.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qm {

QCoro::Task<> SpotifyMutationGate::acquire() {
    if (!m_locked) {
        m_locked = true;
        co_return;
    }
    // The releaser hands the gate over: it stays locked for the resumed waiter.
    co_await Turn{*this};
}

void SpotifyMutationGate::release() {
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    // Not on the releaser's stack: it may be unwinding its own coroutine.
    if (!QCoreApplication::instance()) {
        next.resume();
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace qm
