#include "Foundation/SystemClock.h"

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

TimerId SystemClock::schedule(Nanoseconds delay, std::function<void()> action) {
    const TimerId id = nextId_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &context_, [this, id, timer, action = std::move(action)] {
        timers_.erase(id);
        timer->deleteLater();
        action();
    });
    timers_.emplace(id, timer);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Nanoseconds::zero()));
    timer->start(ms);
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
