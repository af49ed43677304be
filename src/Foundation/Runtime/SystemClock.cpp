#include "Foundation/Runtime/SystemClock.h"

#include <algorithm>
#include <limits>

#include <QTimer>

namespace qm {

SystemClock::SystemClock() = default;

SystemClock::~SystemClock() {
    for (auto& [id, timer] : timers_) delete timer;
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
    const TimerId id = nextId_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const Nanoseconds due = saturatingAdd(uptime(), std::max(delay, Nanoseconds::zero()));
    QObject::connect(timer, &QTimer::timeout, &context_, [this, id, timer, due, action = std::move(action)] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - uptime());
        if (left.count() > 0) {
            timer->start(std::min(left, kLongestLeg));
            return;
        }
        timers_.erase(id);
        timer->deleteLater();
        action();
    });
    timers_.emplace(id, timer);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - uptime());
    timer->start(std::clamp(ms, std::chrono::milliseconds::zero(), kLongestLeg));
    return id;
}

void SystemClock::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace qm
