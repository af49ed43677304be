#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Support/TestSupport.h"

#include <QThread>
#include <thread>

using namespace std::chrono_literals;

namespace qm::clocktests {
namespace {

TEST(ManualClockTest, FiresDueTimersInDueOrderWithUptimeAtEachDueMoment) {
    ManualClock clock;
    std::vector<std::pair<int, Nanoseconds>> fired;
    clock.schedule(3s, [&] { fired.emplace_back(3, clock.uptime()); });
    clock.schedule(1s, [&] { fired.emplace_back(1, clock.uptime()); });
    clock.schedule(1s, [&] { fired.emplace_back(2, clock.uptime()); });  // same moment: scheduling order
    const auto cancelled = clock.schedule(2s, [&] { fired.emplace_back(99, clock.uptime()); });
    clock.cancel(cancelled);

    clock.advance(2500ms);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, Nanoseconds(1s)));
    EXPECT_EQ(fired[1], std::make_pair(2, Nanoseconds(1s)));
    EXPECT_EQ(clock.uptime(), Nanoseconds(2500ms));

    clock.advance(1s);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2], std::make_pair(3, Nanoseconds(3s)));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClockTest, TimersScheduledWhileAdvancingFireInTheSameAdvanceWhenDue) {
    ManualClock clock;
    std::vector<Nanoseconds> fired;
    clock.schedule(1s, [&] {
        fired.push_back(clock.uptime());
        clock.schedule(1s, [&] { fired.push_back(clock.uptime()); });
        clock.schedule(5s, [&] { fired.push_back(clock.uptime()); });
    });
    clock.advance(3s);
    EXPECT_EQ(fired, (std::vector<Nanoseconds>{1s, 2s}));
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(ManualClockTest, TheLongestDelayNeverWrapsIntoThePast) {
    ManualClock clock;
    clock.advance(1s);
    bool fired = false;
    clock.schedule(Nanoseconds::max(), [&] { fired = true; });
    clock.advance(24h * 365);
    EXPECT_FALSE(fired);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(SystemClockTest, ADelayBeyondQtsTimerRangeStaysPending) {
    SystemClock clock;
    bool fired = false;
    const auto id = clock.schedule(std::chrono::hours(24 * 40), [&] { fired = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(fired);
    // Running, on a leg Qt can hold, rather than never started.
    EXPECT_EQ(clock.activeTimers(), 1u);
    clock.cancel(id);
    EXPECT_EQ(clock.activeTimers(), 0u);
}

TEST(ManualClockTest, WallTimeFollowsUptimeAndCanJumpAlone) {
    ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    clock.advance(90s);
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 3, 1), QTime(12, 1, 30), Qt::UTC));
    clock.setNow(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(clock.now(), QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(clock.uptime(), Nanoseconds(90s));
}

QCoro::Task<void> sleepAndRecord(Clock& clock, Nanoseconds delay, std::stop_token stop, std::optional<bool>& result) {
    result = co_await clock.sleep(delay, stop);
}

TEST(ClockSleepTest, ResumesWhenTheManualClockPassesTheDelay) {
    ManualClock clock;
    std::optional<bool> result;
    auto task = sleepAndRecord(clock, 12s, {}, result);
    clock.advance(11s);
    EXPECT_FALSE(result.has_value());
    clock.advance(1s);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
}

TEST(ClockSleepTest, StopEndsTheSleepAtOnceAndCancelsItsTimer) {
    ManualClock clock;
    std::stop_source stop;
    std::optional<bool> result;
    auto task = sleepAndRecord(clock, 60s, stop.get_token(), result);
    stop.request_stop();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 1s));
    EXPECT_FALSE(*result);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(61s);  // the cancelled timer must not resume a finished coroutine
    EXPECT_FALSE(*result);
}

TEST(ClockSleepTest, AnAlreadyStoppedTokenReturnsWithoutScheduling) {
    ManualClock clock;
    std::stop_source stop;
    stop.request_stop();
    std::optional<bool> result;
    auto task = sleepAndRecord(clock, 1s, stop.get_token(), result);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ClockSleepTest, StopRequestedFromAnotherThreadResumesOnTheMainThread) {
    ManualClock clock;
    std::stop_source stop;
    std::optional<bool> result;
    Qt::HANDLE resumedOn = nullptr;
    // The lambda must outlive its coroutine, which reads the captures.
    auto body = [&]() -> QCoro::Task<void> {
        result = co_await clock.sleep(60s, stop.get_token());
        resumedOn = QThread::currentThreadId();
    };
    auto task = body();
    std::thread([&] { stop.request_stop(); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 1s));
    EXPECT_EQ(resumedOn, QThread::currentThreadId());
}

TEST(SystemClockTest, ScheduledActionRunsOnceAndCancelledOneNever) {
    SystemClock clock;
    int fired = 0;
    int cancelledFired = 0;
    clock.schedule(1ms, [&] { ++fired; });
    const auto id = clock.schedule(1ms, [&] { ++cancelledFired; });
    clock.cancel(id);
    ASSERT_TRUE(test::waitUntil([&] { return fired == 1; }, 2s));
    QCoreApplication::processEvents();
    EXPECT_EQ(cancelledFired, 0);
    const auto before = clock.uptime();
    EXPECT_GT(clock.uptime(), Nanoseconds::zero());
    EXPECT_GE(clock.uptime(), before);
}

TEST(ScopedTimerTest, RestartReplacesThePendingActionAndDestructionCancels) {
    ManualClock clock;
    std::vector<int> fired;
    {
        ScopedTimer timer(clock);
        timer.start(1s, [&] { fired.push_back(1); });
        timer.start(2s, [&] { fired.push_back(2); });
        EXPECT_TRUE(timer.isActive());
        clock.advance(2s);
        EXPECT_FALSE(timer.isActive());
        timer.start(1s, [&] { fired.push_back(3); });
    }
    clock.advance(5s);
    EXPECT_EQ(fired, std::vector<int>{2});
}

}  // namespace
}  // namespace qm::clocktests
