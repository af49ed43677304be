#include <gtest/gtest.h>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/AgentScreenRules.h"

using namespace qm;

// The table is read by index: a row out of place would give one agent another's rules.
TEST(AgentScreenRules, EveryKindReadsItsOwnRowAndOnlyTheShellLacksAgentRules) {
    for (const AgentKind kind : AgentKinds::allCases()) {
        const AgentScreenRules& rules = agentScreenRules(kind);
        EXPECT_EQ(rules.kind, kind) << qPrintable(rawValue(kind));
        const bool agent = kind != AgentKind::shell;
        EXPECT_EQ(rules.promptRules != nullptr, agent) << qPrintable(rawValue(kind));
        EXPECT_EQ(rules.editorRules != nullptr, agent) << qPrintable(rawValue(kind));
    }
}
