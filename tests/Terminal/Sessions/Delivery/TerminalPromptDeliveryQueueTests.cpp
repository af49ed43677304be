// The queue alone, driven the way a session drives it: the screen's verdict on
// the head is scripted, and a perform writes at once and holds as a session does.
#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/Delivery/TerminalPromptDeliveryQueue.h"

namespace qm::terminalpromptdeliveryqueuetests {
namespace {

using namespace std::chrono_literals;
using Queue = TerminalPromptDeliveryQueue;
using Verdict = Queue::HeadVerdict;
using Kind = TerminalDeliveryError::Kind;

// The reasons these tests fail items with.
const TerminalDeliveryError changed = TerminalDeliveryError::of(Kind::draftMismatch);
const TerminalDeliveryError stopped = TerminalDeliveryError::of(Kind::closedWhileQueued);
const TerminalDeliveryError again = TerminalDeliveryError::of(Kind::restartedWhileQueued);
const TerminalDeliveryError exited = TerminalDeliveryError::exitedWhileQueued(0);

struct DeliveryQueueHarness {
    ManualClock clock;
    bool live = true;
    // False: a perform leaves its item pending, as a write still under way would.
    bool writes = true;
    std::function<Verdict(const Queue::Item&)> judge = [](const Queue::Item&) { return Verdict::deliver(); };
    // Every report any item got, in order: "a:written", "b:failed:why", "c:cancelled".
    QStringList reports;
    QStringList performed;
    Queue queue{clock,
                {
                    .isLive = [this] { return live; },
                    .judgeHead = [this](const Queue::Item& head) { return judge(head); },
                    .perform =
                        [this](const Queue::Item& item, std::uint64_t generation) {
                            performed.append(item.prompt);
                            if (!writes) return;
                            item.ticket.finishWritten();
                            queue.hold(generation, Queue::submitSettleDelay);
                        },
                    .refresh = {},
                }};

    Queue::Item item(const QString& prompt, bool heard = true) {
        Queue::Item item;
        item.prompt = prompt;
        item.submit = true;
        if (!heard) return item;
        item.ticket.whenFinished([this, prompt](const TerminalDeliveryTicket& ticket) {
            switch (ticket.state()) {
            case TerminalDeliveryTicket::State::written: reports.append(prompt + ":written"); break;
            case TerminalDeliveryTicket::State::cancelled: reports.append(prompt + ":cancelled"); break;
            case TerminalDeliveryTicket::State::failed:
                reports.append(prompt + ":failed:" + describe(*ticket.error()));
                break;
            case TerminalDeliveryTicket::State::queued: break;
            }
        });
        return item;
    }
};

TEST(TerminalPromptDeliveryQueue, DeliversInOrderOneHoldApartAndReportsEachOnce) {
    DeliveryQueueHarness h;
    int changed = 0;
    QObject::connect(&h.queue, &Queue::deliveryChanged, [&changed] { ++changed; });
    for (const char* prompt : {"a", "b", "c"}) h.queue.enqueue(h.item(prompt));
    h.queue.deliverNext();
    EXPECT_EQ(h.performed, QStringList{"a"});
    EXPECT_TRUE(h.queue.isInFlight());
    EXPECT_TRUE(h.queue.hasActive());
    EXPECT_EQ(h.queue.queuedCount(), 2);

    // Asking again while one is in flight starts nothing.
    h.queue.deliverNext();
    h.clock.advance(Queue::submitSettleDelay - 1ms);
    EXPECT_EQ(h.performed, QStringList{"a"});
    h.clock.advance(1ms);
    EXPECT_EQ(h.performed, (QStringList{"a", "b"}));
    h.clock.advance(Queue::submitSettleDelay * 2);
    EXPECT_EQ(h.performed, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(h.queue.isIdle());
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(h.queue.generation(), 3u);

    // Items already written are not failed after the fact.
    EXPECT_EQ(h.queue.failPending(stopped), 0);
    EXPECT_EQ(h.reports, (QStringList{"a:written", "b:written", "c:written"}));
}

TEST(TerminalPromptDeliveryQueue, HeadsThatMayNotGoEndInOrderUntilOneStartsOrOneMustWait) {
    DeliveryQueueHarness h;
    h.judge = [](const Queue::Item& head) {
        if (head.prompt == "mismatch") return Verdict::fail(changed);
        if (head.prompt == "later") return Verdict::wait();
        return Verdict::deliver();
    };
    const auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    Queue::Item withdrawn = h.item("withdrawn");
    withdrawn.cancellationToken = token;

    h.queue.enqueue(h.item("mismatch"));
    h.queue.enqueue(withdrawn);
    h.queue.enqueue(h.item("go"));
    h.queue.enqueue(h.item("later"));
    h.queue.enqueue(h.item("last"));
    h.queue.deliverNext();
    EXPECT_EQ(h.reports, (QStringList{"mismatch:failed:" + describe(changed), "withdrawn:cancelled", "go:written"}));

    // The head that must wait holds the rest behind it, hold or no hold.
    h.clock.advance(1s);
    EXPECT_EQ(h.performed, QStringList{"go"});
    EXPECT_EQ(h.queue.queuedCount(), 2);
    EXPECT_FALSE(h.queue.hasActive());
}

TEST(TerminalPromptDeliveryQueue, FailingPendingEndsTheActiveAndTheQueuedOnceAndCountsTheUnheard) {
    DeliveryQueueHarness h;
    h.writes = false;
    h.queue.enqueue(h.item("active"));
    h.queue.enqueue(h.item("unheard", false));
    h.queue.enqueue(h.item("queued"));
    h.queue.deliverNext();
    ASSERT_TRUE(h.queue.hasActive());

    EXPECT_EQ(h.queue.failPending(stopped), 1);
    EXPECT_EQ(h.reports, (QStringList{"active:failed:" + describe(stopped), "queued:failed:" + describe(stopped)}));
    EXPECT_EQ(h.queue.queuedCount(), 0);
    EXPECT_FALSE(h.queue.hasActive());
    EXPECT_EQ(h.queue.failPending(again), 0);
    EXPECT_EQ(h.reports.size(), 2);
}

TEST(TerminalPromptDeliveryQueue, CopiesOfAnItemShareOneOutcome) {
    DeliveryQueueHarness h;
    const Queue::Item original = h.item("a");
    const Queue::Item copy = original;
    copy.ticket.finishWritten();
    EXPECT_FALSE(original.ticket.finishFailed(changed));
    original.ticket.finishCancelled();
    original.ticket.finishWritten();
    EXPECT_EQ(h.reports, QStringList{"a:written"});
    EXPECT_EQ(original.ticket.state(), TerminalDeliveryTicket::State::written);
}

TEST(TerminalPromptDeliveryQueue, AHoldFromBeforeAnInterruptionOrAStopNeverSettles) {
    const struct {
        const char* name;
        std::function<void(DeliveryQueueHarness&)> stop;
    } cases[] = {
        {"interrupted", [](DeliveryQueueHarness& h) { h.queue.interrupt(); }},
        {"child stopped", [](DeliveryQueueHarness& h) { h.live = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryQueueHarness h;
        int changed = 0;
        QObject::connect(&h.queue, &Queue::deliveryChanged, [&changed] { ++changed; });
        h.queue.enqueue(h.item("a"));
        h.queue.enqueue(h.item("b"));
        h.queue.deliverNext();
        c.stop(h);
        h.clock.advance(1s);
        EXPECT_EQ(h.performed, QStringList{"a"});
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(h.queue.queuedCount(), 1);
    }
}

TEST(TerminalPromptDeliveryQueue, AHeadMovedWhileBeingJudgedIsNotStarted) {
    DeliveryQueueHarness h;
    // Observers of the screen reading may end the queue under the judge.
    h.judge = [&h](const Queue::Item&) {
        h.queue.failPending(exited);
        return Verdict::deliver();
    };
    h.queue.enqueue(h.item("a"));
    h.queue.enqueue(h.item("b"));
    h.queue.deliverNext();
    EXPECT_TRUE(h.performed.isEmpty());
    EXPECT_EQ(h.reports, (QStringList{"a:failed:" + describe(exited), "b:failed:" + describe(exited)}));
    EXPECT_TRUE(h.queue.isIdle());
}

}  // namespace
}  // namespace qm::terminalpromptdeliveryqueuetests
