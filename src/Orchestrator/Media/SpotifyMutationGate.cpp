#include "Orchestrator/Media/SpotifyMutationGate.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qm {

bool SpotifyMutationGate::Acquisition::await_ready() const noexcept {
    if (m_gate->m_locked) return false;
    m_gate->m_locked = true;
    return true;
}

void SpotifyMutationGate::Acquisition::await_suspend(std::coroutine_handle<> waiter) {
    m_gate->m_waiters.push_back(waiter);
}

SpotifyMutationGate& SpotifyMutationGate::shared() {
    static SpotifyMutationGate gate;
    return gate;
}

void SpotifyMutationGate::release() {
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    // Resumed from the event loop, never inside the releasing holder's own frame.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace qm
