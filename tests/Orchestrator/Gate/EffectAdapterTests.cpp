#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Gate/EffectAdapter.h"

namespace qm::effectadaptertests {
namespace {

using namespace std::chrono_literals;

// A handler that waits `wait` on the clock, then says whether its token was cancelled.
class EffectAdapterTest : public ::testing::Test {
protected:
    EffectAdapter::Handler waitingHandler(Nanoseconds wait) {
        return [this, wait](EffectCancellationTokenPtr token) -> QCoro::Task<QJsonObject> {
            seen = token;
            cancelledAtStart = token->isCancelled();
            co_await clock.sleep(wait);
            co_return QJsonObject{{"cancelled", token->isCancelled()}};
        };
    }

    ManualClock clock;
    EffectCancellationTokenPtr seen;
    bool cancelledAtStart = false;
};

TEST_F(EffectAdapterTest, ProbeThatFlipsMidHandlerTripsTheTokenAtTheNextLook) {
    bool cancelRequested = false;
    auto run = EffectAdapter::run(
        clock, [&] { return cancelRequested; }, waitingHandler(1s));
    ASSERT_TRUE(seen);
    EXPECT_FALSE(cancelledAtStart);
    clock.advance(30ms);  // one look, still false
    EXPECT_FALSE(seen->isCancelled());

    cancelRequested = true;
    clock.advance(EffectAdapter::watchInterval - 1ns - 5ms);
    EXPECT_FALSE(seen->isCancelled());
    clock.advance(1ns);
    EXPECT_TRUE(seen->isCancelled());
    EXPECT_EQ(clock.pendingTimers(), 1u) << "the watcher stops once it cancelled";

    clock.advance(1s);
    ASSERT_TRUE(run.isReady());
    EXPECT_EQ(QCoro::waitFor(run), (QJsonObject{{"cancelled", true}}));
}

TEST_F(EffectAdapterTest, ProbeAlreadyTrueCancelsBeforeTheHandlerRuns) {
    int looks = 0;
    auto run = EffectAdapter::run(
        clock,
        [&] {
            ++looks;
            return true;
        },
        waitingHandler(100ms));
    EXPECT_TRUE(cancelledAtStart);
    EXPECT_EQ(clock.pendingTimers(), 1u) << "only the handler's own wait";
    clock.advance(100ms);
    EXPECT_EQ(QCoro::waitFor(run), (QJsonObject{{"cancelled", true}}));
    EXPECT_EQ(looks, 1);
}

TEST_F(EffectAdapterTest, WatcherStopsWhenTheHandlerReturns) {
    const struct {
        bool withProbe;
        Nanoseconds wait;
    } cases[] = {{true, 0ns}, {true, 80ms}, {false, 80ms}};
    for (const auto& c : cases) {
        int looks = 0;
        std::function<bool()> probe;
        if (c.withProbe) probe = [&] { return ++looks < 0; };
        auto run = EffectAdapter::run(clock, probe, waitingHandler(c.wait));
        clock.advance(c.wait);
        ASSERT_TRUE(run.isReady());
        EXPECT_EQ(QCoro::waitFor(run), (QJsonObject{{"cancelled", false}}));
        EXPECT_EQ(clock.pendingTimers(), 0u) << c.wait.count();
        const int looksAtReturn = looks;
        clock.advance(1s);
        EXPECT_EQ(looks, looksAtReturn) << "no look after the handler returned";
    }
}

TEST_F(EffectAdapterTest, EachRunGetsItsOwnToken) {
    auto first = EffectAdapter::run(
        clock, [] { return true; }, waitingHandler(0ns));
    const EffectCancellationTokenPtr firstToken = seen;
    auto second = EffectAdapter::run(
        clock, [] { return false; }, waitingHandler(0ns));
    clock.advance(0ns);
    EXPECT_NE(firstToken, seen);
    EXPECT_TRUE(firstToken->isCancelled());
    EXPECT_FALSE(seen->isCancelled());
    QCoro::waitFor(first);
    QCoro::waitFor(second);
}

}  // namespace
}  // namespace qm::effectadaptertests
