#include "Agents/Chat/Session/AgentChatStreamBuffer.h"

#include <utility>

namespace qm {

bool AgentChatStreamBuffer::holds(const AgentChatEvent& event) {
    using Event = AgentChatEvent;
    return event.as<Event::AssistantTextDelta>() || event.as<Event::ThinkingDelta>() || event.as<Event::Usage>();
}

AgentChatStreamBuffer::AgentChatStreamBuffer(Clock& clock, Nanoseconds interval,
                                             std::function<void(QList<AgentChatEvent>)> flush)
    : m_clock(clock), m_interval(interval), m_flush(std::move(flush)) {}

AgentChatStreamBuffer::~AgentChatStreamBuffer() {
    *m_alive = false;
    if (m_timer != 0) m_clock.cancel(m_timer);
}

void AgentChatStreamBuffer::add(const AgentChatEvent& event) {
    m_pending.append(event);
    if (m_scheduled) return;
    m_scheduled = true;
    const Nanoseconds wait = m_beat && m_beat->count() > 0 ? *m_beat - m_clock.uptime() % *m_beat : m_interval;
    m_timer = m_clock.schedule(wait, [this, alive = std::weak_ptr<bool>(m_alive)] {
        const std::shared_ptr<bool> still = alive.lock();
        if (!still || !*still) return;
        m_timer = 0;
        m_scheduled = false;
        flushNow();
    });
}

void AgentChatStreamBuffer::flushNow() {
    if (m_pending.isEmpty()) return;
    m_flush(std::exchange(m_pending, {}));
}

}  // namespace qm
