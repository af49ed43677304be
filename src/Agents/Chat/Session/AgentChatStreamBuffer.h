#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// A chat's streamed events (text and thinking deltas, usage) held back and handed on
// together at most once per interval on the clock, so a fast stream costs one transcript
// change per tick. Main thread only.
class AgentChatStreamBuffer {
public:
    // `flush` takes the held events in order; it is not called with none.
    AgentChatStreamBuffer(Clock& clock, Nanoseconds interval, std::function<void(QList<AgentChatEvent>)> flush);
    ~AgentChatStreamBuffer();
    AgentChatStreamBuffer(const AgentChatStreamBuffer&) = delete;
    AgentChatStreamBuffer& operator=(const AgentChatStreamBuffer&) = delete;

    // Whether the event is one of the high-rate streamed ones the buffer holds: text and
    // thinking deltas and usage.
    static bool holds(const AgentChatEvent& event);
    // Holds the event and makes sure a flush is on the clock.
    void add(const AgentChatEvent& event);
    // From now on the flushes fall on the clock's beats of `beat` (each multiple of it in the
    // clock's uptime) rather than an interval after the first event held: they come that often
    // however the events fall. None goes back to the interval.
    void setBeat(std::optional<Nanoseconds> beat) { m_beat = beat; }
    const std::optional<Nanoseconds>& beat() const { return m_beat; }
    // Hands on what is held now; a flush on the clock still comes.
    void flushNow();
    // Drops what is held.
    void clear() { m_pending.clear(); }

private:
    Clock& m_clock;
    Nanoseconds m_interval;
    std::optional<Nanoseconds> m_beat;
    std::function<void(QList<AgentChatEvent>)> m_flush;
    QList<AgentChatEvent> m_pending;
    bool m_scheduled = false;
    TimerId m_timer = 0;
    // Tells a flush on the clock that the buffer is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qm
