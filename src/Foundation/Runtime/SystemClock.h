#pragma once

#include <unordered_map>

#include <QObject>

#include "Foundation/Runtime/Clock.h"

class QTimer;

namespace qm {

// The real clock: UTC wall time, the monotonic steady clock, and Qt timers on
// the thread that created it.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    QDateTime now() const override;
    Nanoseconds uptime() const override;
    TimerId schedule(Nanoseconds delay, std::function<void()> action) override;
    void cancel(TimerId id) override;

    // Timers scheduled and running, each on its Qt timer.
    std::size_t activeTimers() const;

private:
    QObject m_context;
    std::unordered_map<TimerId, QTimer*> m_timers;
    TimerId m_nextId = 1;
};

}  // namespace qm
