#pragma once

#include <functional>

#include <QSet>
#include <QString>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// The 1-second beat of the chat views' live clocks (a running thinking header, the
// activity strip). It beats only while at least one view that shows such a clock is on
// screen: each view says so under a key of its own, and the last one to leave stops the
// timer, so an idle or hidden transcript schedules nothing. Main thread only.
class AgentChatLiveClock {
public:
    AgentChatLiveClock(Clock& clock, std::function<void()> tick);
    AgentChatLiveClock(const AgentChatLiveClock&) = delete;
    AgentChatLiveClock& operator=(const AgentChatLiveClock&) = delete;

    void setShown(const QString& key, bool shown);
    bool isRunning() const { return m_timer.isActive(); }

private:
    void beat();

    ScopedTimer m_timer;
    std::function<void()> m_tick;
    QSet<QString> m_shown;
};

}  // namespace qm
