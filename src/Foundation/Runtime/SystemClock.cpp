#include "Foundation/Runtime/SystemClock.h"

#include <algorithm>
#include <limits>

#include <QTimer>

namespace qm {

SystemClock::SystemClock() = default;

SystemClock::~SystemClock() {
    for (auto& [id, timer] : m_timers) delete timer;
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

Nanoseconds SystemClock::uptime() const {
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

namespace {

// Qt keeps a timer's interval in an int of milliseconds: longer waits run in legs.
constexpr std::chrono::milliseconds kLongestLeg{std::numeric_limits<int>::max() / 2};

}  // namespace

TimerId SystemClock::schedule(Nanoseconds delay, std::function<void()> action) {
    const TimerId id = m_nextId++;
    auto* timer = new QTimer(&m_context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const Nanoseconds due = saturatingAdd(uptime(), std::max(delay, Nanoseconds::zero()));
    QObject::connect(timer, &QTimer::timeout, &m_context, [this, id, timer, due, action = std::move(action)] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - uptime());
        if (left.count() > 0) {
            timer->start(std::min(left, kLongestLeg));
            return;
        }
        m_timers.erase(id);
        timer->deleteLater();
        action();
    });
    m_timers.emplace(id, timer);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - uptime());
    timer->start(std::clamp(ms, std::chrono::milliseconds::zero(), kLongestLeg));
    return id;
}

std::size_t SystemClock::activeTimers() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(m_timers, [](const auto& entry) { return entry.second->isActive(); }));
}

void SystemClock::cancel(TimerId id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

}  // namespace qm
