#include <gtest/gtest.h>

#include "Voice/Direct/OwnedComputerUseTestHost.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::OwnedComputerUseTestHost;

class OwnedComputerUseContinuationTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.answer = [this](const QString& name, const QJsonObject&) {
            if (name != u"list_screen_elements") return QJsonObject{};
            return observation;
        };
    }

    // One scheduled continuation runs to its end.
    void runOne() {
        owned.scheduleContinuation();
        host.clock.advance(20ms);
    }

    OwnedComputerUseTestHost host;
    OwnedComputerUse owned{host, host};
    QJsonObject observation{{QStringLiteral("status"), QStringLiteral("succeeded")},
                            {QStringLiteral("task_token"), QStringLiteral("TASK-1")}};
};

TEST_F(OwnedComputerUseContinuationTest, APlannerTurnGoesToTheModelAfterTwentyMilliseconds) {
    host.plantWorkflow().controllerTurnPending = true;
    owned.scheduleContinuation();
    host.clock.advance(19ms);
    EXPECT_TRUE(host.calls.isEmpty());
    host.clock.advance(1ms);
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls.first().name, u"list_screen_elements");
    EXPECT_EQ(host.calls.first().args.value(QStringLiteral("task_token")).toString(), u"TASK-1");
    EXPECT_TRUE(host.calls.first().context.callID->endsWith(u":planner-observation-1"));
    EXPECT_EQ(host.calls.first().context.semanticAuthority, ToolSemanticAuthority::trustedFinalComputerUsePlan);
    ASSERT_EQ(host.plannerTexts.size(), 1);
    EXPECT_TRUE(host.plannerTexts.first().endsWith(u"Controller transition 1 of 12."));
    EXPECT_FALSE(host.workflow()->controllerTurnPending);
    EXPECT_EQ(host.state.activityHint(), u"Computer Use · Continuing automatically…");
    EXPECT_EQ(host.watchdogArms, 1);
    // The planner's text is no word of the user's.
    EXPECT_TRUE(host.turn().latestUserIntentText().isEmpty());
    // Its task is over: the next end of a model turn schedules again.
    EXPECT_FALSE(host.directPaths().ownedComputerUseContinuationTask);
    runOne();
    EXPECT_EQ(host.plannerTexts.size(), 2);
}

TEST_F(OwnedComputerUseContinuationTest, AFinishedHandleLeftBehindDoesNotStallTheNextResume) {
    host.plantWorkflow();
    host.directPaths().ownedComputerUseContinuationTask = SharedTask<>();
    runOne();
    EXPECT_EQ(host.plannerTexts.size(), 1);
}

TEST_F(OwnedComputerUseContinuationTest, SchedulingTwiceStartsOneTaskAndCountsOneAttempt) {
    host.plantWorkflow();
    owned.scheduleContinuation();
    owned.scheduleContinuation();
    EXPECT_EQ(owned.bookkeeping().continuationCount, 1);
    host.clock.advance(20ms);
    EXPECT_EQ(host.calls.size(), 1);
}

TEST_F(OwnedComputerUseContinuationTest, TheThirteenthAttemptWithoutProgressStopsTheWorkflow) {
    host.plantWorkflow();
    runOne();
    EXPECT_EQ(owned.bookkeeping().continuationCount, 1);
    // Eleven more continuations whose steps the model took without verified progress.
    owned.bookkeeping().continuationCount = 11;
    runOne();
    ASSERT_TRUE(host.workflow());
    EXPECT_EQ(host.plannerTexts.size(), 2);
    EXPECT_TRUE(host.plannerTexts.last().endsWith(u"Controller transition 12 of 12."));
    owned.scheduleContinuation();
    EXPECT_FALSE(host.workflow());
    EXPECT_FALSE(host.directPaths().ownedComputerUseContinuationTask);
    ASSERT_EQ(host.receipts.size(), 1);
    EXPECT_TRUE(host.receipts.first().startsWith(u"Computer Use wasn't verified: Quillmere exhausted"));
}

TEST_F(OwnedComputerUseContinuationTest, AVerifiedReceiptBetweenAttemptsResetsTheCount) {
    host.plantWorkflow();
    owned.bookkeeping().continuationCount = 12;
    owned.recordProgress(QStringLiteral("click_element"), {},
                         {{QStringLiteral("status"), QStringLiteral("succeeded")}, {QStringLiteral("verified"), true}},
                         host.turn().epoch(), 1);
    runOne();
    EXPECT_TRUE(host.workflow());
    EXPECT_EQ(host.plannerTexts.size(), 1);
}

TEST_F(OwnedComputerUseContinuationTest, ThreeEmptyPlannerTurnsInARowStopTheWorkflow) {
    host.plantWorkflow();
    host.driver.holdsTask = false;
    observation = {{QStringLiteral("status"), QStringLiteral("failed")},
                   {QStringLiteral("failure_code"), QStringLiteral("window_missing")}};
    owned.scheduleContinuation();
    for (int i = 0; i < 3; ++i) host.clock.advance(20ms);
    EXPECT_TRUE(host.plannerTexts.isEmpty());
    EXPECT_FALSE(host.workflow());
    ASSERT_FALSE(host.receipts.isEmpty());
    EXPECT_EQ(host.receipts.last(),
              u"Computer Use wasn't verified: Quillmere couldn't read the app's screen after "
              u"several tries, so it stopped. Nothing further will run. Say the request again "
              u"to retry.");
}

TEST_F(OwnedComputerUseContinuationTest, ANewTurnDuringTheDelaySendsNothing) {
    host.plantWorkflow();
    owned.scheduleContinuation();
    owned.userIntentAdvancing(true, false);
    host.turn() = host.turn().next();
    owned.userIntentAdvanced();
    host.clock.advance(20ms);
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(host.plannerTexts.isEmpty());
    EXPECT_FALSE(host.directPaths().ownedComputerUseContinuationTask);
    ASSERT_TRUE(host.workflow());
    EXPECT_TRUE(host.workflow()->awaitingUserTurnResolution);
}

TEST_F(OwnedComputerUseContinuationTest, AnUnsentPlannerTurnStopsAndReconnectsOnlyAVoiceSession) {
    for (const bool textOnly : {false, true}) {
        SCOPED_TRACE(textOnly);
        host.textOnly = textOnly;
        host.active = true;
        host.reconnects.clear();
        host.receipts.clear();
        host.plannerTextQueues = false;
        host.plantWorkflow();
        runOne();
        EXPECT_FALSE(host.workflow());
        ASSERT_EQ(host.receipts.size(), 1);
        EXPECT_EQ(host.receipts.first(),
                  u"Computer Use wasn't verified: The voice connection dropped while Quillmere "
                  u"was working, so it stopped. Nothing further will run.");
        EXPECT_EQ(host.reconnects, textOnly ? QStringList{} : QStringList{QStringLiteral("planner turn not sent")});
    }
}

TEST_F(OwnedComputerUseContinuationTest, AMissingPermissionEndsTheWorkflowWithACaption) {
    host.plantWorkflow();
    host.driver.holdsTask = false;
    observation = {{QStringLiteral("status"), QStringLiteral("failed")},
                   {QStringLiteral("failure_code"), QStringLiteral("accessibility_permission_missing")}};
    runOne();
    EXPECT_FALSE(host.workflow());
    EXPECT_TRUE(host.plannerTexts.isEmpty());
    ASSERT_EQ(host.captions.size(), 1);
    EXPECT_TRUE(host.captions.first().startsWith(u"Computer Use needs "));
    EXPECT_TRUE(host.captions.first().endsWith(u" before it can continue."));
}

}  // namespace
}  // namespace qm
