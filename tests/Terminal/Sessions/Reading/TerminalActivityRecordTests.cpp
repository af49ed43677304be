#include <vector>

#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/TerminalActivityRecord.h"

namespace qm::terminalactivityrecordtests {
namespace {

TEST(TerminalActivityRecord, CountsChangesAndTheAgentsTurns) {
    using Signal = TerminalActivitySignal;
    const struct {
        const char* name;
        std::vector<Signal> readings;
        bool ready;
        std::uint64_t revision;
        bool turn;
        bool busySinceIdle;
    } cases[] = {
        {"nothing read", {}, true, 0, false, false},
        {"the same reading twice counts once", {Signal::idlePrompt(), Signal::idlePrompt()}, true, 1, false, false},
        {"busy after ready is a turn", {Signal::idlePrompt(), Signal::busy()}, true, 2, true, true},
        {"busy before the first ready prompt is no turn", {Signal::busy()}, false, 1, false, true},
        {"an idle prompt ends the busy stretch", {Signal::busy(), Signal::idlePrompt()}, true, 2, true, false},
        {"a blocked reason is a change of its own",
         {Signal::blocked("a"), Signal::blocked("b"), Signal::blocked("b")},
         true,
         2,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalActivityRecord record;
        std::uint64_t changes = 0;
        for (const Signal& reading : c.readings) changes += record.record(reading, c.ready) ? 1 : 0;
        EXPECT_EQ(record.revision(), c.revision);
        EXPECT_EQ(changes, c.revision);
        EXPECT_EQ(record.hasObservedAgentTurn(), c.turn);
        EXPECT_EQ(record.busySinceIdlePrompt(), c.busySinceIdle);
        if (!c.readings.empty()) {
            EXPECT_EQ(record.signal(), c.readings.back());
        }
    }
}

TEST(TerminalActivityRecord, ARelaunchForgetsTurnsButKeepsTheSignalsRevision) {
    TerminalActivityRecord record;
    record.record(TerminalActivitySignal::busy(), true);
    record.noteSubmittedTurn();
    record.forgetTurns();
    EXPECT_FALSE(record.hasObservedAgentTurn());
    EXPECT_FALSE(record.busySinceIdlePrompt());
    EXPECT_EQ(record.revision(), 1u);
    record.noteSubmittedTurn();
    EXPECT_TRUE(record.hasObservedAgentTurn());
}

}  // namespace
}  // namespace qm::terminalactivityrecordtests
