#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "Foundation/Runtime/SharedTask.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::sharedTaskTest {
namespace {

// A suspension the test ends by hand; open() resumes the work right inside the call,
// so the work completes on the test's own stack.
struct Gate {
    // Refers to its gate: g++ 12 may await a copy of the awaiter.
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiting = handle; }
        void await_resume() const noexcept {}
    };

    std::coroutine_handle<> waiting;

    void open() {
        if (auto handle = std::exchange(waiting, {})) handle.resume();
    }
};

// What the work saw; shared, because the work may outlive every handle.
struct Probe {
    std::stop_token stop;
    bool finished = false;
};

// Work that waits at `gate` and then answers `answer`. It reads its captures after
// resuming, so the function object must live as long as the work.
auto gatedWork(Gate& gate, std::shared_ptr<Probe> probe, int answer) {
    return [&gate, probe, answer](std::stop_token stop) -> QCoro::Task<int> {
        probe->stop = stop;
        Gate::Awaiter passing{&gate};
        co_await passing;
        probe->finished = true;
        co_return answer;
    };
}

// Records each answer a wait resumes with; one entry per resumption.
template <typename Answer>
QCoro::Task<void> record(QCoro::Task<Answer> waiting, std::vector<Answer>& answers) {
    answers.push_back(co_await waiting);
}

using Answers = std::vector<std::optional<int>>;

TEST(SharedTaskTest, EveryWaiterGetsTheValueFromTheEventLoopAndALateWaiterAtOnce) {
    Gate gate;
    auto probe = std::make_shared<Probe>();
    SharedTask<int> task(gatedWork(gate, probe, 42));
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(task.value(), std::nullopt);

    Answers first;
    Answers second;
    auto a = record(task.wait(), first);
    auto b = record(task.wait(), second);
    gate.open();
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(task.value(), 42);
    // Not from inside the work's completion.
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());

    QCoreApplication::processEvents();
    EXPECT_EQ(first, Answers{42});
    EXPECT_EQ(second, Answers{42});

    Answers late;
    auto c = record(task.wait(), late);
    EXPECT_EQ(late, Answers{42});

    QCoreApplication::processEvents();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
}

TEST(SharedTaskTest, AWaiterGetsACopySoAValueThatOwnsMemoryReachesEveryWaiter) {
    SharedTask<QString> task([](std::stop_token) -> QCoro::Task<QString> { co_return QStringLiteral("the result"); });
    ASSERT_TRUE(task.isDone());
    using Texts = std::vector<std::optional<QString>>;
    Texts first;
    Texts second;
    auto a = record(task.wait(), first);
    auto b = record(task.wait(), second);
    EXPECT_EQ(first, Texts{QStringLiteral("the result")});
    EXPECT_EQ(second, Texts{QStringLiteral("the result")});
    EXPECT_EQ(task.value(), QStringLiteral("the result"));
}

TEST(SharedTaskTest, AStoppedWaitAnswersNoneWhileTheWorkGoesOn) {
    Gate gate;
    auto probe = std::make_shared<Probe>();
    SharedTask<int> task(gatedWork(gate, probe, 7));

    std::stop_source stopEarly;
    Answers early;
    auto a = record(task.wait(stopEarly.get_token()), early);
    stopEarly.request_stop();
    EXPECT_TRUE(early.empty());  // not from inside the stop request
    QCoreApplication::processEvents();
    EXPECT_EQ(early, Answers{std::nullopt});
    EXPECT_FALSE(task.isDone());
    EXPECT_FALSE(probe->stop.stop_requested());  // a waiter's stop is not the work's

    // The work finishing before this waiter's stop is decided wins.
    std::stop_source stopLate;
    Answers late;
    auto b = record(task.wait(stopLate.get_token()), late);
    Answers plain;
    auto c = record(task.wait(), plain);
    gate.open();
    stopLate.request_stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(late, Answers{7});
    EXPECT_EQ(plain, Answers{7});
    EXPECT_EQ(early, Answers{std::nullopt});
    EXPECT_TRUE(probe->finished);
}

TEST(SharedTaskTest, AWaitThatNeedsNoSuspensionAnswersAtOnce) {
    const struct {
        const char* name;
        bool done;
        bool stopped;
        std::optional<int> expected;
    } cases[] = {
        {"stopped before the work is done", false, true, std::nullopt},
        {"done and stopped: the value is there", true, true, 3},
        {"done", true, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        SharedTask<int> task(gatedWork(gate, std::make_shared<Probe>(), 3));
        if (c.done) gate.open();
        std::stop_source stop;
        if (c.stopped) stop.request_stop();
        Answers answers;
        auto waiting = record(task.wait(stop.get_token()), answers);
        EXPECT_EQ(answers, Answers{c.expected});
        gate.open();
    }
}

TEST(SharedTaskTest, CancelStopsTheWorkAndNoWaiterResumesInsideIt) {
    Gate gate;
    auto probe = std::make_shared<Probe>();
    SharedTask<> task([&gate, probe](std::stop_token stop) -> QCoro::Task<void> {
        probe->stop = stop;
        Gate::Awaiter passing{&gate};
        co_await passing;
        probe->finished = true;
    });
    // The work ends right inside cancel(), on the stop request's own stack.
    std::stop_callback endWorkOnStop(probe->stop, [&gate] { gate.open(); });

    bool cancelReturned = false;
    std::vector<bool> answers;
    std::vector<bool> cancelReturnedAtResume;
    // The lambda must outlive its coroutine, which reads the captures.
    auto waiter = [&]() -> QCoro::Task<void> {
        auto waiting = task.wait();
        answers.push_back(co_await waiting);
        cancelReturnedAtResume.push_back(cancelReturned);
    };
    auto waiting = waiter();

    SharedTask<> copy = task;
    copy.cancel();
    cancelReturned = true;
    EXPECT_TRUE(probe->finished);
    EXPECT_TRUE(task.isDone());
    EXPECT_TRUE(task.isCancelled());
    EXPECT_TRUE(answers.empty());

    copy.cancel();  // idempotent
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(cancelReturnedAtResume, std::vector<bool>{true});
}

TEST(SharedTaskTest, TheWorkOutlivesEveryHandleAndItsWaitersStillResume) {
    Gate gate;
    auto probe = std::make_shared<Probe>();
    Answers answers;
    Answers stopped;
    std::stop_source stop;
    QCoro::Task<void> waiting;
    QCoro::Task<void> stoppedWaiting;
    {
        SharedTask<int> task(gatedWork(gate, probe, 9));
        waiting = record(task.wait(), answers);
        stoppedWaiting = record(task.wait(stop.get_token()), stopped);
    }
    // A waiter gone before the work ends is skipped when it does.
    stop.request_stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(stopped, Answers{std::nullopt});

    gate.open();
    EXPECT_TRUE(probe->finished);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, Answers{9});
}

TEST(SharedTaskTest, AStopFromAnotherThreadResumesTheWaiterOnTheMainThread) {
    Gate gate;
    SharedTask<int> task(gatedWork(gate, std::make_shared<Probe>(), 1));
    std::stop_source stop;
    Answers answers;
    QThread* resumedOn = nullptr;
    auto waiter = [&]() -> QCoro::Task<void> {
        auto waiting = task.wait(stop.get_token());
        answers.push_back(co_await waiting);
        resumedOn = QThread::currentThread();
    };
    auto waiting = waiter();
    std::thread([&] { stop.request_stop(); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }, 1s));
    EXPECT_EQ(answers, Answers{std::nullopt});
    EXPECT_EQ(resumedOn, QThread::currentThread());
    gate.open();
}

TEST(SharedTaskTest, AnEmptyTaskIsDoneWithNoValue) {
    SharedTask<int> empty;
    EXPECT_TRUE(empty.isDone());
    EXPECT_EQ(empty.value(), std::nullopt);
    Answers answers;
    auto waiting = record(empty.wait(), answers);
    EXPECT_EQ(answers, Answers{std::nullopt});

    SharedTask<> emptyVoid{std::function<QCoro::Task<void>(std::stop_token)>{}};
    std::vector<bool> finished;
    auto waitingVoid = record(emptyVoid.wait(), finished);
    EXPECT_EQ(finished, std::vector<bool>{true});
    emptyVoid.cancel();
    EXPECT_TRUE(emptyVoid.isCancelled());
}

}  // namespace
}  // namespace qm::sharedTaskTest
