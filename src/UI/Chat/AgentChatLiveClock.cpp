#include "UI/Chat/AgentChatLiveClock.h"

#include <chrono>

namespace qm {

namespace {

constexpr auto kLiveClockBeat = std::chrono::seconds(1);

}  // namespace

AgentChatLiveClock::AgentChatLiveClock(Clock& clock, std::function<void()> tick)
    : m_timer(clock), m_tick(std::move(tick)) {}

void AgentChatLiveClock::setShown(const QString& key, bool shown) {
    if (shown) {
        m_shown.insert(key);
        if (!m_timer.isActive()) m_timer.start(kLiveClockBeat, [this] { beat(); });
        return;
    }
    m_shown.remove(key);
    if (m_shown.isEmpty()) m_timer.cancel();
}

void AgentChatLiveClock::beat() {
    // The next beat first: the tick may rebuild rows whose views leave and stop the clock.
    m_timer.start(kLiveClockBeat, [this] { beat(); });
    if (m_tick) m_tick();
}

}  // namespace qm
