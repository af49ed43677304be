#pragma once

#include <coroutine>
#include <list>
#include <memory>

#include <QObject>
#include <QPointer>

#include "Foundation/Runtime/Clock.h"

namespace qm {

class RemoteServerQueue;

// Waits of coroutines on the listener's queue, timed by the application's clock, whose
// timers run on the main thread. `stopAll` ends every wait at once and every later one
// before it starts. Used on the queue only, apart from the clock's own timers.
class RemoteQueueClock {
public:
    RemoteQueueClock(Clock& clock, QObject* clockThreadContext, std::weak_ptr<RemoteServerQueue> queue);

    struct Wait {
        std::coroutine_handle<> waiting;
        bool done = false;
        bool fullDelay = false;
    };

    class Awaiter {
    public:
        Awaiter(RemoteQueueClock& owner, Nanoseconds delay) : m_owner(owner), m_delay(delay) {}
        bool await_ready() const { return m_owner.m_stopped; }
        void await_suspend(std::coroutine_handle<> waiting);
        // True when the whole delay passed.
        bool await_resume() const { return m_wait && m_wait->fullDelay; }

    private:
        RemoteQueueClock& m_owner;
        Nanoseconds m_delay;
        std::shared_ptr<Wait> m_wait;
    };

    // Suspends on the queue for `delay`; false when stopped first.
    Awaiter sleep(Nanoseconds delay) { return Awaiter(*this, delay); }
    void stopAll();
    // Lets waits run again after `stopAll`.
    void restart() { m_stopped = false; }
    // Monotonic time, for links' silence.
    Nanoseconds uptime() const { return m_clock.uptime(); }

private:
    void finish(const std::shared_ptr<Wait>& wait, bool fullDelay);

    Clock& m_clock;
    QPointer<QObject> m_clockThreadContext;
    std::weak_ptr<RemoteServerQueue> m_queue;
    std::list<std::shared_ptr<Wait>> m_waits;
    bool m_stopped = false;
};

}  // namespace qm
