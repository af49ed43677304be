#include <gtest/gtest.h>

#include "Terminal/Tasks/AgentRunBoundaryPolicy.h"

using namespace qm;
using AgentRunBoundaryPolicy::Observation;

TEST(AgentRunBoundaryPolicy, BeginsARunOnlyOnTheSecondBusyScanOfAReadyCodingAgent) {
    const Observation begins{TerminalActivitySignal::busy(), 2, true, true, false, std::nullopt};
    const auto with = [&](auto change) {
        Observation observation = begins;
        change(observation);
        return observation;
    };
    const struct {
        const char* name;
        Observation observation;
        bool expected;
    } cases[] = {
        {"second busy scan", begins, true},
        {"first busy scan", with([](Observation& o) { o.consecutiveBusyTicks = 1; }), false},
        {"third busy scan", with([](Observation& o) { o.consecutiveBusyTicks = 3; }), false},
        {"idle", with([](Observation& o) { o.activity = TerminalActivitySignal::idlePrompt(); }), false},
        {"blocked", with([](Observation& o) { o.activity = TerminalActivitySignal::blocked("Allow?"); }), false},
        {"open task", with([](Observation& o) { o.hasActiveTaskForTerminal = true; }), false},
        {"plain shell", with([](Observation& o) { o.isCodingAgent = false; }), false},
        {"prompt never reached", with([](Observation& o) { o.hasReachedInteractivePrompt = false; }), false},
        {"last run 3 s ago", with([](Observation& o) { o.secondsSinceLastEventForTerminal = 3.0; }), false},
        {"last run 4.99 s ago", with([](Observation& o) { o.secondsSinceLastEventForTerminal = 4.99; }), false},
        {"last run 5 s ago", with([](Observation& o) { o.secondsSinceLastEventForTerminal = 5.0; }), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentRunBoundaryPolicy::shouldBeginObservedRun(c.observation), c.expected) << c.name;
}
