#include "Foundation/Runtime/ManualClock.h"

#include <QTimeZone>

namespace qm {

ManualClock::ManualClock(QDateTime start) : m_wallStart(start.toUTC()) {}

QDateTime ManualClock::now() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_uptime + m_wallOffset);
    return m_wallStart.addMSecs(ms.count());
}

TimerId ManualClock::schedule(Nanoseconds delay, std::function<void()> action) {
    const TimerId id = m_nextId++;
    const Key key{saturatingAdd(m_uptime, std::max(delay, Nanoseconds::zero())), id};
    m_timers.emplace(key, std::move(action));
    m_keys.emplace(id, key);
    return id;
}

void ManualClock::cancel(TimerId id) {
    auto it = m_keys.find(id);
    if (it == m_keys.end()) return;
    m_timers.erase(it->second);
    m_keys.erase(it);
}

void ManualClock::advance(Nanoseconds by) {
    const Nanoseconds target = saturatingAdd(m_uptime, std::max(by, Nanoseconds::zero()));
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        auto node = m_timers.extract(m_timers.begin());
        m_keys.erase(node.key().second);
        m_uptime = node.key().first;
        node.mapped()();
    }
    m_uptime = target;
}

void ManualClock::setNow(const QDateTime& wall) {
    const auto current = now();
    m_wallOffset += std::chrono::milliseconds(current.msecsTo(wall.toUTC()));
}

}  // namespace qm
