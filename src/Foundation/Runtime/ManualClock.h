#pragma once

#include <map>
#include <unordered_map>
#include <utility>

#include <QTimeZone>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// A clock that moves only when told. advance() fires every timer that falls due,
// in due order (ties in scheduling order), with uptime() set to each timer's due
// moment while it runs; timers scheduled meanwhile fire in the same advance when due.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));

    QDateTime now() const override;
    Nanoseconds uptime() const override { return m_uptime; }
    TimerId schedule(Nanoseconds delay, std::function<void()> action) override;
    void cancel(TimerId id) override;

    void advance(Nanoseconds by);
    // Moves wall time only (as a user changing the system clock would).
    void setNow(const QDateTime& wall);
    std::size_t pendingTimers() const { return m_timers.size(); }

private:
    using Key = std::pair<Nanoseconds, TimerId>;
    QDateTime m_wallStart;
    Nanoseconds m_uptime{0};
    Nanoseconds m_wallOffset{0};
    std::map<Key, std::function<void()>> m_timers;
    std::unordered_map<TimerId, Key> m_keys;
    TimerId m_nextId = 1;
};

}  // namespace qm
