#pragma once

#include <algorithm>
#include <chrono>

#include <QElapsedTimer>
#include <QTimer>

namespace qm {

// The main thread's longest step while this lives: a timer asks to tick every millisecond,
// so the longest gap between two ticks (or since the last one, when read) is the longest
// the thread was held by anything else.
class LongestMainThreadStep {
public:
    LongestMainThreadStep() {
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] { tick(); });
        m_sinceTick.start();
        m_ticker.start();
    }
    std::chrono::nanoseconds longest() {
        tick();
        return m_longest;
    }

private:
    void tick() {
        m_longest = std::max(m_longest, std::chrono::nanoseconds(m_sinceTick.nsecsElapsed()));
        m_sinceTick.restart();
    }

    QElapsedTimer m_sinceTick;
    std::chrono::nanoseconds m_longest{0};
    QTimer m_ticker;
};

}  // namespace qm
