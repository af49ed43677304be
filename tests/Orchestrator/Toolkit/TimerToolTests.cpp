#include <QJsonArray>

#include "Core/Attention/ErrorCenter.h"
#include "Orchestrator/Gate/Orchestrator.h"

#include "Orchestrator/Toolkit/KeyboardToolkitFixture.h"

namespace qm::timertooltests {

namespace {

using namespace std::chrono_literals;

class TimerToolTest : public KeyboardToolkitTest {
protected:
    QJsonObject timer(const QJsonObject& args) { return route(ToolName::timer, args); }
    QJsonObject set(double minutes, const QString& label = {}) {
        QJsonObject args{{"action", "SET"}, {"minutes", minutes}};
        if (!label.isEmpty()) args.insert("label", label);
        return timer(args);
    }
    QJsonArray listed() { return timer({{"action", "list"}}).value("timers").toArray(); }
};

TEST_F(TimerToolTest, ArgumentsOutsideTheRangeAreRefused) {
    const QJsonObject badDuration{
        {"error", "Timer duration must be greater than zero and no more than 10,080 minutes."}};
    const struct {
        const char* name;
        QJsonObject args;
        QJsonObject expected;
    } cases[] = {
        {"zero", {{"action", "set"}, {"minutes", 0}}, badDuration},
        {"above a week", {{"action", "set"}, {"minutes", 10080.5}}, badDuration},
        {"minutes as text", {{"action", "set"}, {"minutes", "5"}}, badDuration},
        {"a week",
         {{"action", "set"}, {"minutes", 10080}},
         {{"status", "succeeded"}, {"verified", true}, {"timer", "Timer"}, {"minutes", 10080.0}}},
        {"pause", {{"action", "pause"}}, {{"error", "Timer actions: set, cancel, list."}}},
        {"no action", {}, {{"error", "Timer actions: set, cancel, list."}}},
    };
    for (const auto& c : cases) EXPECT_EQ(timer(c.args), c.expected) << c.name;
    EXPECT_EQ(route(ToolName::timer, {{"action", "set"}, {"minutes", 3}}, cancelledToken()).value("status"),
              "cancelled");
}

TEST_F(TimerToolTest, ATwoMinuteTimerNotifiesSoundsAndSpeaksInThatOrder) {
    EXPECT_EQ(set(2, "Eggs"),
              (QJsonObject{{"status", "succeeded"}, {"verified", true}, {"timer", "Eggs"}, {"minutes", 2.0}}));
    clock.advance(119s);
    EXPECT_TRUE(endings.isEmpty());
    clock.advance(1s);
    EXPECT_EQ(endings, (QStringList{"notify ⏰ Eggs | Your 2-minute timer is done.", "sound", "say Eggs is done"}));
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_EQ(timer({{"action", "cancel"}, {"label", "Eggs"}}), (QJsonObject{{"error", "No timers are running."}}));
}

TEST_F(TimerToolTest, HalfAMinuteEndsAfterThirtySeconds) {
    set(0.5);
    clock.advance(30s);
    ASSERT_FALSE(endings.isEmpty());
    EXPECT_EQ(endings.first(), "notify ⏰ Timer | Your 0-minute timer is done.");
}

TEST_F(TimerToolTest, ALabelDifferingInCaseReplacesTheTimer) {
    set(5, "Pasta");
    set(10, "pasta");
    EXPECT_EQ(listed(), (QJsonArray{"pasta: in 10 minutes"}));
    clock.advance(10min);
    EXPECT_EQ(endings.size(), 3);
    EXPECT_EQ(endings.first(), "notify ⏰ pasta | Your 10-minute timer is done.");
}

TEST_F(TimerToolTest, OnlyAnUnnamedCancelTakesTheOneRunningTimer) {
    EXPECT_EQ(timer({{"action", "cancel"}}), (QJsonObject{{"error", "No timers are running."}}));
    set(5, "Eggs");
    EXPECT_EQ(listed(), (QJsonArray{"Eggs: in 5 minutes"}));
    EXPECT_EQ(timer({{"action", "cancel"}, {"label", "Pasta"}}),
              (QJsonObject{{"error", "Which timer? Running: Eggs"}}));
    EXPECT_EQ(listed().size(), 1);
    set(60, "Pasta");
    EXPECT_EQ(timer({{"action", "cancel"}}), (QJsonObject{{"error", "Which timer? Running: Eggs, Pasta"}}));
    EXPECT_EQ(timer({{"action", "cancel"}, {"label", "PASTA"}}),
              (QJsonObject{{"status", "succeeded"}, {"verified", true}, {"cancelled", "Pasta"}}));
    EXPECT_EQ(timer({{"action", "cancel"}}),
              (QJsonObject{{"status", "succeeded"}, {"verified", true}, {"cancelled", "Eggs"}}));
    EXPECT_EQ(timer({{"action", "list"}}), (QJsonObject{{"timers", QJsonArray()}, {"note", "No timers running."}}));
    clock.advance(2h);
    EXPECT_TRUE(endings.isEmpty());
}

TEST_F(TimerToolTest, TheTimeLeftReadsInItsLargestUnit) {
    set(1, "Tea");
    set(90, "Bread");
    set(3 * 1440, "Dough");
    clock.advance(30s);
    EXPECT_EQ(listed(), (QJsonArray{"Tea: in 30 seconds", "Bread: in 1 hour", "Dough: in 3 days"}));
}

// The orchestrator's notice for a finished timer is an information toast.
TEST(TimerNoticeTest, AFinishedTimerPostsItsToast) {
    ManualClock clock;
    ErrorCenter errors(clock);
    ToolRouter::Services services;
    services.clock = &clock;
    services.errors = &errors;
    Orchestrator orchestrator(services);
    const QJsonObject set = QCoro::waitFor(orchestrator.route(QStringLiteral("timer"),
                                                              {{"action", "set"}, {"minutes", 2}, {"label", "Eggs"}},
                                                              {}, std::make_shared<EffectCancellationToken>()));
    ASSERT_EQ(set.value("status"), "succeeded");
    clock.advance(2min);
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts().front().title, "⏰ Eggs");
    EXPECT_EQ(errors.toasts().front().message, "Your 2-minute timer is done.");
}

}  // namespace

}  // namespace qm::timertooltests
