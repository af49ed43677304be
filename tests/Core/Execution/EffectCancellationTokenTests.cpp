#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm::effectcancellationtokentests {
namespace {

TEST(EffectCancellationTokenTest, ACancelledTokenRunsNoEffectAndTellsNotRunFromFalse) {
    EffectCancellationToken active;
    const auto answeredFalse = active.performIfActiveReturning([] { return false; });
    ASSERT_TRUE(answeredFalse.has_value());
    EXPECT_FALSE(*answeredFalse);

    EffectCancellationToken token;
    token.cancel();
    token.cancel();  // a second cancel changes nothing
    bool ran = false;
    EXPECT_FALSE(token.performIfActive([&] { ran = true; }));
    const auto notRun = token.performIfActiveReturning([&] {
        ran = true;
        return false;
    });
    EXPECT_FALSE(notRun.has_value());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(token.commitsInFlight(), 0);
}

TEST(EffectCancellationTokenTest, ACancelFromAnotherThreadLetsTheRunningEffectFinishAndStopsTheNext) {
    EffectCancellationToken token;
    std::promise<void> effectStarted;
    std::promise<void> cancelled;
    std::thread canceller([&] {
        effectStarted.get_future().wait();
        token.cancel();  // must not wait for the effect
        cancelled.set_value();
    });

    bool finished = false;
    const bool ran = token.performIfActive([&] {
        effectStarted.set_value();
        cancelled.get_future().wait();
        EXPECT_TRUE(token.isCancelled());
        EXPECT_EQ(token.commitsInFlight(), 1);
        finished = true;
    });
    canceller.join();

    EXPECT_TRUE(ran);
    EXPECT_TRUE(finished);
    bool nextRan = false;
    EXPECT_FALSE(token.performIfActive([&] { nextRan = true; }));
    EXPECT_FALSE(nextRan);
}

TEST(EffectCancellationTokenTest, AnEffectMayCancelItsOwnTokenAndStillCountsAsRun) {
    EffectCancellationToken token;
    const auto value = token.performIfActiveReturning([&] {
        token.cancel();
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(token.isCancelled());
}

TEST(EffectCancellationTokenTest, AFailingEffectPassesItsErrorOnAndLeavesTheTokenAsItWas) {
    EffectCancellationToken token;
    EXPECT_THROW(token.performIfActiveReturning([]() -> int { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
    EXPECT_EQ(token.commitsInFlight(), 0);
    EXPECT_FALSE(token.isCancelled());
    EXPECT_TRUE(token.performIfActive([] {}));
}

TEST(EffectCancellationTokenTest, EffectsOnSeveralThreadsRunAtOnceWithoutHoldingTheLock) {
    EffectCancellationToken token;
    constexpr int kThreads = 4;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] { token.performIfActive([&] { released.wait(); }); });
    }
    // All four are inside their effects at the same moment.
    while (token.commitsInFlight() < kThreads) std::this_thread::yield();
    EXPECT_FALSE(token.isCancelled());  // readable while effects run
    release.set_value();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(token.commitsInFlight(), 0);
}

}  // namespace
}  // namespace qm::effectcancellationtokentests
