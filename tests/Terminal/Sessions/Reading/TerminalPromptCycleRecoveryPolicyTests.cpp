#include <chrono>

#include <gtest/gtest.h>

#include "Terminal/Sessions/Reading/TerminalPromptCycleGate.h"
#include "Terminal/Sessions/Reading/TerminalPromptCycleRecoveryPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicyTestSupport.h"

namespace qm::terminalpromptcyclerecoverypolicytests {
namespace {

using namespace std::chrono_literals;
using Decision = TerminalReadinessDecision;

TEST(TerminalPromptCycleRecoveryPolicy, VerifiedReadyTargetPerAgent) {
    const Decision ready = Decision::ready();
    const Decision waiting = Decision::waiting();
    const struct {
        AgentKind agent;
        Decision decision;
        std::optional<bool> style;
        bool expected;
    } cases[] = {
        {AgentKind::claude, ready, true, true},
        {AgentKind::claude, ready, false, false},
        {AgentKind::claude, ready, std::nullopt, false},
        {AgentKind::codex, waiting, true, true},
        {AgentKind::opencode, ready, std::nullopt, false},
        {AgentKind::grok, ready, std::nullopt, true},
        {AgentKind::grok, waiting, true, false},
        {AgentKind::gemini, ready, true, false},
        {AgentKind::cursor, ready, true, false},
        {AgentKind::shell, ready, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.agent).toStdString());
        EXPECT_EQ(TerminalPromptCycleRecoveryPolicy::hasVerifiedReadyTarget(c.agent, c.decision, c.style), c.expected);
    }
}

TEST(TerminalPromptCycleGate, DisarmedGateLetsDecisionsThrough) {
    TerminalPromptCycleGate gate;
    EXPECT_EQ(gate.admit(Decision::ready(), 0, false, 0ns), Decision::ready());
    EXPECT_EQ(gate.admit(Decision::blocked("Answer."), 0, false, 0ns), Decision::blocked("Answer."));
    EXPECT_EQ(gate, TerminalPromptCycleGate{});
}

TEST(TerminalPromptCycleGate, StaleReadyPromptHoldsUntilNewOutputStaysVerified) {
    TerminalPromptCycleGate gate;
    gate.arm(10);
    EXPECT_TRUE(gate.isAwaitingFreshPrompt);
    EXPECT_EQ(gate.baselineOutputRevision, 10u);

    // The prompt still on screen from before the submission: no new output.
    EXPECT_EQ(gate.admit(Decision::ready(), 10, true, 1s), Decision::waiting());
    EXPECT_FALSE(gate.firstStableReadyAt);
    // New output, but the composer is not verified empty.
    EXPECT_EQ(gate.admit(Decision::ready(), 11, false, 1s), Decision::waiting());
    EXPECT_FALSE(gate.firstStableReadyAt);

    EXPECT_EQ(gate.admit(Decision::ready(), 11, true, 2s), Decision::waiting());
    EXPECT_EQ(gate.firstStableReadyAt, std::chrono::nanoseconds(2s));
    EXPECT_EQ(gate.admit(Decision::ready(), 12, true, 2s + 119ms), Decision::waiting());
    // An unverified reading restarts the window.
    EXPECT_EQ(gate.admit(Decision::ready(), 12, false, 2s + 130ms), Decision::waiting());
    EXPECT_EQ(gate.admit(Decision::ready(), 12, true, 3s), Decision::waiting());
    EXPECT_EQ(gate.admit(Decision::ready(), 12, true, 3s + 119ms), Decision::waiting());
    EXPECT_EQ(gate.admit(Decision::ready(), 12, true, 3s + 120ms), Decision::ready());
    EXPECT_EQ(gate, TerminalPromptCycleGate{});
}

TEST(TerminalPromptCycleGate, NonReadyReadingLetsTheNextReadyReleaseAtOnce) {
    TerminalPromptCycleGate gate;
    gate.arm(5);
    EXPECT_EQ(gate.admit(Decision::ready(), 6, true, 1s), Decision::waiting());
    EXPECT_EQ(gate.admit(Decision::waiting(), 6, true, 1s), Decision::waiting());
    EXPECT_TRUE(gate.sawNonReady);
    EXPECT_FALSE(gate.firstStableReadyAt);
    // No new output and no verified composer needed now.
    EXPECT_EQ(gate.admit(Decision::ready(), 5, false, 1s), Decision::ready());
    EXPECT_EQ(gate, TerminalPromptCycleGate{});

    gate.arm(0);
    EXPECT_EQ(gate.admit(Decision::blocked("Answer."), 0, false, 0ns), Decision::blocked("Answer."));
    EXPECT_TRUE(gate.isAwaitingFreshPrompt);
    EXPECT_EQ(gate.admit(Decision::ready(), 0, false, 0ns), Decision::ready());
}

TEST(TerminalPromptCycleGate, ArmingAgainStartsAFreshCycle) {
    TerminalPromptCycleGate gate;
    gate.arm(1);
    gate.admit(Decision::waiting(), 2, false, 1s);
    gate.arm(7);
    EXPECT_FALSE(gate.sawNonReady);
    EXPECT_EQ(gate.admit(Decision::ready(), 7, true, 2s), Decision::waiting());
}

}  // namespace
}  // namespace qm::terminalpromptcyclerecoverypolicytests
