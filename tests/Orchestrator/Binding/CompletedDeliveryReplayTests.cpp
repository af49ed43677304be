#include <gtest/gtest.h>

#include <memory>

#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm::completedDeliveryReplayTest {
namespace {

using S = ActionLedgerState;

// A replayed batch answers a terminal delivery from the ledger only once that very
// delivery has finished; one still under way must not look done.
class CompletedDeliveryReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        ToolRouter::Services services;
        services.clock = &clock;
        orchestrator = std::make_unique<Orchestrator>(services, gate);
    }

    static ToolExecutionContext context(const QString& callID) {
        ToolExecutionContext context;
        context.userIntent = QStringLiteral("run the tests");
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = callID;
        return context;
    }

    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
};

TEST_F(CompletedDeliveryReplayTest, OnlyAFinishedDeliveryIsAnsweredFromTheLedger) {
    // The model's text as it came, and as the ledger holds it once normalised for delivery.
    const QJsonObject sent{{"terminal", "Atlas"}, {"text", "run the\r\ntests"}, {"submit", true}};
    const QJsonObject recorded{{"terminal", "Atlas"}, {"text", "run the tests"}, {"submit", true}};
    const struct {
        S state;
        QList<S> path;
        bool replayed;
    } cases[] = {
        {S::planned, {}, false},
        {S::awaitingConsent, {S::awaitingConsent}, false},
        {S::executing, {S::executing}, false},
        {S::committed, {S::executing, S::committed}, false},
        {S::verifying, {S::executing, S::committed, S::verifying}, false},
        {S::succeeded, {S::executing, S::committed, S::succeeded}, true},
        {S::failed, {S::executing, S::failed}, true},
        {S::denied, {S::denied}, true},
        {S::uncertain, {S::executing, S::uncertain}, true},
        {S::cancelled, {S::cancelled}, true},
    };
    for (const auto& c : cases) {
        const QString name = toString(c.state);
        SCOPED_TRACE(name.toStdString());
        const QString callID = QStringLiteral("call-") + name;
        const auto begun = ledger->begin("conversation-1", callID, "send_prompt", recorded, recorded);
        ASSERT_TRUE(begun);
        for (const S step : c.path) {
            const bool last = step == c.path.last();
            const auto moved = last && isTerminal(step)
                                   ? ledger->transition(begun->entry.key, step, QJsonObject{{"status", name}})
                                   : ledger->transition(begun->entry.key, step);
            ASSERT_TRUE(moved);
        }

        const auto replay =
            orchestrator->completedTerminalDeliveryReplayIfPresent("send_prompt", sent, context(callID));
        ASSERT_EQ(replay.has_value(), c.replayed);
        if (!replay) continue;
        EXPECT_EQ(replay->value("status").toString(), name);
        EXPECT_EQ(replay->value("ledger_state").toString(), name);
        EXPECT_TRUE(replay->value("deduplicated").toBool());
    }

    // Without a call identity nothing is looked up.
    EXPECT_FALSE(orchestrator->completedTerminalDeliveryReplayIfPresent("send_prompt", sent, context(QString())));
    EXPECT_FALSE(orchestrator->completedTerminalDeliveryReplayIfPresent("send_prompt", sent, context("call-unknown")));
}

}  // namespace
}  // namespace qm::completedDeliveryReplayTest
