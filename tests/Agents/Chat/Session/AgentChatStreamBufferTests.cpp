#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QList>

#include "Agents/Chat/Session/AgentChatStreamBuffer.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Foundation/Runtime/ManualClock.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

AgentChatEvent delta(int n) {
    return AgentChatEvent::AssistantTextDelta{QStringLiteral("m"), QStringLiteral("m.text"), QString::number(n)};
}

}  // namespace

// A second of a reply at 20 deltas a second, the buffer flushing after each first delta (a
// window in front) or on beats (behind): every delta handed on once, in order, the last one
// within a beat of coming, and as many showings as the pace gives however the deltas fall.
TEST(AgentChatStreamBuffer, HandsOnEveryDeltaInOrderAtItsPaceAndTheLastWithinABeat) {
    const struct {
        const char* name;
        std::optional<Nanoseconds> beat;
        // The deltas come this long after a beat of 100 ms.
        Nanoseconds offset;
        int flushes;
    } cases[] = {
        {"in front", std::nullopt, 0ms, 20},
        {"behind", 100ms, 0ms, 10},
        {"behind, the deltas between beats", 100ms, 37ms, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        QList<AgentChatEvent> handed;
        QList<Nanoseconds> at;
        AgentChatStreamBuffer buffer(clock, 33'333'333ns, [&](const QList<AgentChatEvent>& events) {
            handed.append(events);
            at.append(clock.uptime());
        });
        buffer.setBeat(c.beat);
        clock.advance(c.offset);
        QList<AgentChatEvent> sent;
        for (int n = 0; n < 20; ++n) {
            sent.append(delta(n));
            buffer.add(sent.last());
            clock.advance(50ms);
        }
        clock.advance(100ms);
        EXPECT_EQ(handed, sent);
        EXPECT_EQ(at.size(), c.flushes);
        ASSERT_FALSE(at.isEmpty());
        // The last delta came at offset + 950 ms.
        EXPECT_LE(at.last() - (c.offset + 950ms), c.beat.value_or(33'333'333ns));
        if (c.beat) {
            for (const Nanoseconds when : at) EXPECT_EQ(when % *c.beat, 0ns);
        }
    }
}
