#include <gtest/gtest.h>

#include "Voice/Dispatch/TurnTerminalCreateLedger.h"

namespace qm {
namespace turn_terminal_create_ledger_tests {

TurnTerminalCreateLedger ledger(std::optional<QUuid> trace, const QString& words = QStringLiteral("open two codex"),
                                double startedAt = 100) {
    return {trace, TurnTerminalCreateLedger::authorityKeyOf(words), QStringLiteral("c"), startedAt, {}, {}, {}, {}};
}

TEST(TurnTerminalCreateLedgerTest, ARequestIsMatchedByItsTraceOrByTheSameWordsWithinThirtySeconds) {
    const QUuid trace = QUuid::createUuid();
    const QString key = TurnTerminalCreateLedger::authorityKeyOf(QStringLiteral("  Open TWO Codex\n"));
    struct Row {
        const char* name;
        std::optional<QUuid> ledgerTrace;
        std::optional<QUuid> batchTrace;
        QString batchKey;
        QString conversation;
        double now;
        bool matches;
    };
    const Row rows[] = {
        {"same trace ten minutes on", trace, trace, QStringLiteral("other words"), QStringLiteral("c"), 700, true},
        {"another trace", trace, QUuid::createUuid(), key, QStringLiteral("c"), 101, false},
        {"same trace, another conversation", trace, trace, key, QStringLiteral("d"), 101, false},
        {"no trace, same words in case and blanks", std::nullopt, std::nullopt, key, QStringLiteral("c"), 129.9, true},
        {"no trace on the batch only", trace, std::nullopt, key, QStringLiteral("c"), 110, true},
        {"no trace, thirty seconds on", std::nullopt, std::nullopt, key, QStringLiteral("c"), 130, false},
        {"no trace, other words", std::nullopt, std::nullopt, QStringLiteral("open one"), QStringLiteral("c"), 101,
         false},
        {"no trace, another conversation", std::nullopt, std::nullopt, key, QStringLiteral("d"), 101, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ledger(row.ledgerTrace).matches(row.batchTrace, row.batchKey, row.conversation, row.now), row.matches)
            << row.name;
}

TEST(TurnTerminalCreateLedgerTest, OnlyTerminalsOfOtherBatchesCountAsCreatedEarlier) {
    TurnTerminalCreateLedger held = ledger(std::nullopt);
    held.createdCallIDs = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(held.createdEarlier({}), 2);
    // The same batch dispatched again after its first member ran.
    EXPECT_EQ(held.createdEarlier({QStringLiteral("a"), QStringLiteral("b")}), 0);
    EXPECT_EQ(held.createdEarlier({QStringLiteral("b"), QStringLiteral("x")}), 1);
}

TEST(TurnTerminalCreateLedgerTest, ARepeatOfTheLastPlanUnderNewIdsIsHeldToWhatWasCreated) {
    TurnTerminalCreateLedger held = ledger(std::nullopt);
    held.createdCallIDs = {QStringLiteral("a")};
    held.lastAgentPlan = QStringList{QStringLiteral("codex"), QStringLiteral("claude")};
    held.lastCallIDs = {QStringLiteral("a"), QStringLiteral("b")};
    const QStringList plan{QStringLiteral("codex"), QStringLiteral("claude")};
    const QSet<QString> fresh{QStringLiteral("x"), QStringLiteral("y")};
    EXPECT_EQ(held.repeatedPlanTotal(plan, fresh), 1);
    // One call id shared with the last batch: a dispatch of the same batch, no repeat.
    EXPECT_EQ(held.repeatedPlanTotal(plan, {QStringLiteral("b"), QStringLiteral("y")}), std::nullopt);
    EXPECT_EQ(held.repeatedPlanTotal({QStringLiteral("claude"), QStringLiteral("codex")}, fresh), std::nullopt);
    EXPECT_EQ(held.repeatedPlanTotal({QStringLiteral("codex")}, fresh), std::nullopt);
    EXPECT_EQ(held.repeatedPlanTotal({}, fresh), std::nullopt);

    TurnTerminalCreateLedger nothingCreated = held;
    nothingCreated.createdCallIDs.clear();
    EXPECT_EQ(nothingCreated.repeatedPlanTotal(plan, fresh), std::nullopt);
    TurnTerminalCreateLedger noPlan = held;
    noPlan.lastAgentPlan.reset();
    EXPECT_EQ(noPlan.repeatedPlanTotal(plan, fresh), std::nullopt);
}

}  // namespace turn_terminal_create_ledger_tests
}  // namespace qm
