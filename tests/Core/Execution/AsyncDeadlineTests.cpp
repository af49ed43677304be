#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include "Core/Execution/AsyncDeadline.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::asyncdeadlinetests {
namespace {

// What an operation saw, shared with the test because the operation may outlive
// the race that started it.
struct Probe {
    int started = 0;
    bool stopSeenAtStart = false;
    bool stopRequested = false;
    bool finished = false;
};

class AsyncDeadlineTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Stopped sleeps finish through the event loop; let them, before the clock goes.
        QCoreApplication::processEvents();
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }

    // An operation that sleeps `delay` on the test clock (heeding its stop token only
    // when `heedsStop`) and then answers `answer`.
    auto sleepingOperation(std::shared_ptr<Probe> probe, Nanoseconds delay, std::optional<int> answer, bool heedsStop) {
        return [this, probe, delay, answer, heedsStop](std::stop_token stop) -> QCoro::Task<std::optional<int>> {
            ++probe->started;
            probe->stopSeenAtStart = stop.stop_requested();
            // Made outside the co_await: g++ 12 destroys its temporaries twice.
            auto sleeping = clock.sleep(delay, heedsStop ? stop : std::stop_token{});
            co_await sleeping;
            probe->stopRequested = stop.stop_requested();
            probe->finished = true;
            co_return answer;
        };
    }

    // Starts the race and records how often, and with what, the caller was resumed.
    template <typename Operation>
    QCoro::Task<void> race(double within, Operation operation, std::stop_token cancellation = {}) {
        auto racing = AsyncDeadline::value(clock, within, std::move(operation), std::move(cancellation));
        auto value = co_await racing;
        ++resumptions;
        resumedOn = QThread::currentThread();
        result = value;
    }

    ManualClock clock;
    int resumptions = 0;
    QThread* resumedOn = nullptr;
    std::optional<int> result;
};

TEST(AsyncDeadlineConversionTest, TruncatesToWholeNanosecondsAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        double within;
        std::uint64_t expected;
    } cases[] = {
        {1.5, 1'500'000'000ULL},
        {1e-9, 1},
        {0.9e-9, 0},
        {0, 0},
        {-3, 0},
        {std::nan(""), 0},
        {4294967296.0, 4'294'967'296'000'000'000ULL},  // 2^32 s: exact in a double
        {18446744073.709551615, kMax},
        {1e12, kMax},
        {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(AsyncDeadline::nanoseconds(c.within), c.expected) << c.within;
}

TEST_F(AsyncDeadlineTest, ALimitThatIsNotPositiveAnswersAtOnceWithoutStartingTheOperation) {
    for (const double within : {0.0, -1.0, std::nan("")}) {
        auto probe = std::make_shared<Probe>();
        resumptions = 0;
        auto task = race(within, sleepingOperation(probe, 1s, 5, true));
        EXPECT_EQ(resumptions, 1) << within;
        EXPECT_EQ(result, std::nullopt);
        EXPECT_EQ(probe->started, 0);
    }
}

TEST_F(AsyncDeadlineTest, AnOperationThatFinishesAtOnceWinsAndTheDeadlineNeverFires) {
    auto probe = std::make_shared<Probe>();
    auto operation = [probe](std::stop_token) -> QCoro::Task<std::optional<int>> {
        ++probe->started;
        co_return 42;
    };
    auto task = race(1.0, operation);
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(result, 42);
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the deadline's sleep was stopped
    clock.advance(2s);
    EXPECT_EQ(resumptions, 1);
}

TEST_F(AsyncDeadlineTest, TheCallerIsReleasedWhenTheOperationAnswersNotAtTheDeadline) {
    auto probe = std::make_shared<Probe>();
    auto task = race(1.0, sleepingOperation(probe, 10ms, std::nullopt, true));
    clock.advance(9ms);
    EXPECT_EQ(resumptions, 0);
    clock.advance(1ms);
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(result, std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.uptime(), Nanoseconds(10ms));
}

TEST_F(AsyncDeadlineTest, ASlowOperationLosesAtTheDeadlineIsAskedToStopAndItsLateValueIsDropped) {
    auto probe = std::make_shared<Probe>();
    auto task = race(0.1, sleepingOperation(probe, 5s, 99, /*heedsStop=*/false));
    clock.advance(99ms);
    EXPECT_EQ(resumptions, 0);
    clock.advance(1ms);
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_FALSE(probe->finished);  // released without waiting for the loser

    clock.advance(5s);
    EXPECT_TRUE(probe->finished);
    EXPECT_TRUE(probe->stopRequested);
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(result, std::nullopt);
}

TEST_F(AsyncDeadlineTest, ACallerAlreadyStoppedGetsNoValueAtOnceAndBothSidesStartStopped) {
    auto probe = std::make_shared<Probe>();
    std::stop_source caller;
    caller.request_stop();
    auto task = race(10.0, sleepingOperation(probe, 1s, 5, true), caller.get_token());
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(probe->started, 1);
    EXPECT_TRUE(probe->stopSeenAtStart);
    EXPECT_TRUE(probe->finished);
}

TEST_F(AsyncDeadlineTest, StoppingTheCallerFromAnotherThreadReleasesItOnItsOwnThreadAndStopsBothSides) {
    auto probe = std::make_shared<Probe>();
    std::stop_source caller;
    auto task = race(10.0, sleepingOperation(probe, 5s, 5, true), caller.get_token());
    EXPECT_EQ(resumptions, 0);

    std::thread([&] { caller.request_stop(); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return resumptions == 1 && probe->finished; }, 2s));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(resumedOn, QThread::currentThread());
    EXPECT_TRUE(probe->stopRequested);
    clock.advance(20s);
    EXPECT_EQ(resumptions, 1);
}

// The manual clock fires timers due at one moment in the order they were set, so
// whichever side set its timer first takes the race, and the caller resumes once.
TEST_F(AsyncDeadlineTest, AnOperationAndADeadlineDueAtTheSameMomentResumeTheCallerOnceWithTheFirstTimersSide) {
    const struct {
        const char* name;
        bool operationWaitsAMomentFirst;
        std::optional<int> expected;
    } cases[] = {
        // The operation starts before the deadline, so its timer is set first.
        {"operation's timer first", false, 8},
        // A zero sleep first: its one-second timer is set after the deadline's.
        {"deadline's timer first", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto probe = std::make_shared<Probe>();
        resumptions = 0;
        result = -1;
        auto operation = [this, probe, first = c.operationWaitsAMomentFirst](
                             std::stop_token stop) -> QCoro::Task<std::optional<int>> {
            ++probe->started;
            if (first) {
                auto moment = clock.sleep(0ns);
                co_await moment;
            }
            auto sleeping = clock.sleep(1s);
            co_await sleeping;
            probe->stopRequested = stop.stop_requested();
            probe->finished = true;
            co_return 8;
        };
        auto task = race(1.0, operation);
        clock.advance(1s);
        EXPECT_EQ(resumptions, 1) << c.name;
        EXPECT_TRUE(probe->finished) << c.name;
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(probe->stopRequested, !c.expected.has_value()) << c.name;
        QCoreApplication::processEvents();
        clock.advance(1s);
        EXPECT_EQ(resumptions, 1) << c.name;
    }
}

TEST_F(AsyncDeadlineTest, AHugeLimitNeitherOverflowsNorFiresEarly) {
    auto probe = std::make_shared<Probe>();
    const auto thousandDays = Nanoseconds(std::chrono::hours(24 * 1000));
    auto task = race(1e12, sleepingOperation(probe, thousandDays + 1s, 3, true));
    clock.advance(1ms);
    EXPECT_EQ(resumptions, 0);
    clock.advance(thousandDays);
    EXPECT_EQ(resumptions, 0);
    clock.advance(1s);
    EXPECT_EQ(resumptions, 1);
    EXPECT_EQ(result, 3);
}

}  // namespace
}  // namespace qm::asyncdeadlinetests
