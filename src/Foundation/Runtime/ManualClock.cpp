#include "Foundation/Runtime/ManualClock.h"

#include <QTimeZone>

namespace qm {

ManualClock::ManualClock(QDateTime start) : wallStart_(start.toUTC()) {}

QDateTime ManualClock::now() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(uptime_ + wallOffset_);
    return wallStart_.addMSecs(ms.count());
}

TimerId ManualClock::schedule(Nanoseconds delay, std::function<void()> action) {
    const TimerId id = nextId_++;
    const Key key{saturatingAdd(uptime_, std::max(delay, Nanoseconds::zero())), id};
    timers_.emplace(key, std::move(action));
    keys_.emplace(id, key);
    return id;
}

void ManualClock::cancel(TimerId id) {
    auto it = keys_.find(id);
    if (it == keys_.end()) return;
    timers_.erase(it->second);
    keys_.erase(it);
}

void ManualClock::advance(Nanoseconds by) {
    const Nanoseconds target = saturatingAdd(uptime_, std::max(by, Nanoseconds::zero()));
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        auto node = timers_.extract(timers_.begin());
        keys_.erase(node.key().second);
        uptime_ = node.key().first;
        node.mapped()();
    }
    uptime_ = target;
}

void ManualClock::setNow(const QDateTime& wall) {
    const auto current = now();
    wallOffset_ += std::chrono::milliseconds(current.msecsTo(wall.toUTC()));
}

}  // namespace qm
