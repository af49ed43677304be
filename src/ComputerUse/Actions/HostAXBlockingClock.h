#pragma once

#include <atomic>
#include <memory>

#include "Foundation/Runtime/Clock.h"

namespace qm::ComputerControl {

// Time for the in-process executor, which blocks its worker thread while it polls: a
// monotonic uptime and a sleep of the calling thread. Any thread.
class HostAXBlockingClock {
public:
    virtual ~HostAXBlockingClock();

    virtual Nanoseconds uptime() const = 0;
    virtual void sleep(Nanoseconds duration) = 0;

    // The steady clock and real sleeps.
    static std::shared_ptr<HostAXBlockingClock> system();
};

// Virtual time: a sleep returns at once and moves the uptime on by its duration, so
// timed waits run in microseconds. Any thread.
class VirtualHostAXBlockingClock final : public HostAXBlockingClock {
public:
    Nanoseconds uptime() const override { return Nanoseconds(m_uptime.load()); }
    void sleep(Nanoseconds duration) override { m_uptime += duration.count(); }
    void advance(Nanoseconds duration) { m_uptime += duration.count(); }

private:
    std::atomic<Nanoseconds::rep> m_uptime{0};
};

}  // namespace qm::ComputerControl
