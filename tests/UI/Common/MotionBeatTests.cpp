#include <gtest/gtest.h>

#include <chrono>
#include <numbers>
#include <set>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Session/AgentChatStreamBuffer.h"
#include "UI/Common/MotionBeat.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// A throbbing status light, a streaming caret and a bare beat, in full motion.
constexpr char kMotions[] = R"(
import QtQuick
import Quillmere.UI
Item {
    AgentStatusDot { objectName: "dot"; color: "orange"; throbbing: true }
    AgentStreamingCaret { objectName: "caret"; x: 20; tint: "orange" }
    MotionBeat { objectName: "beat"; running: true }
}
)";

class MotionBeatTest : public ::testing::Test {
protected:
    QmlHarness ui{QmlHarness::Motion::full};
    QQuickItem* root = nullptr;
    QObject* beat = nullptr;

    void SetUp() override {
        root = ui.loadInline(kMotions);
        ASSERT_NE(root, nullptr);
        beat = root->findChild<QObject*>(QStringLiteral("beat"));
        ASSERT_NE(beat, nullptr);
        activate(*ui.window());
    }

    static void activate(QWindow& window) {
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActive(); }));
    }

    // The light's throb is on its glow and dot together, the item under the status dot.
    double light() const { return ui.find(QStringLiteral("dot"))->childItems().first()->opacity(); }
    double caret() const { return ui.find(QStringLiteral("caret"))->findChild<QQuickItem*>()->opacity(); }
    double elapsed() const { return beat->property("elapsed").toDouble(); }
};

TEST_F(MotionBeatTest, EveryMotionStepsTogetherTenTimesASecondAlongItsCurve) {
    const double start = elapsed();
    const struct {
        int at;  // ms of motion
        double light;
        double caret;
    } steps[] = {
        {100, 1 - 0.65 * 2 * (1 / 7.0) * (1 / 7.0), 0.8},     {300, 1 - 0.65 * 2 * (3 / 7.0) * (3 / 7.0), 0.4},
        {500, 0.35 + 0.65 * 2 * (2 / 7.0) * (2 / 7.0), 0.0},  {700, 0.35, 0.4},
        {1000, 0.35 + 0.65 * 2 * (3 / 7.0) * (3 / 7.0), 1.0}, {1400, 1.0, 0.2},
    };
    int motion = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        // Between two beats nothing moves: the window draws once a beat at most.
        ui.clock.advance(std::chrono::milliseconds(step.at - motion) - 1ms);
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(elapsed(), start + step.at - 100);
        ui.clock.advance(1ms);
        QCoreApplication::processEvents();
        motion = step.at;
        EXPECT_DOUBLE_EQ(elapsed(), start + step.at);
        EXPECT_NEAR(light(), step.light, 1e-9);
        EXPECT_NEAR(caret(), step.caret, 1e-9);
    }
}

TEST_F(MotionBeatTest, AWindowLeftBehindAnotherHoldsEveryMotionAtRestWithNoTimerLeft) {
    ui.clock.advance(300ms);
    ASSERT_LT(light(), 1);
    ASSERT_LT(caret(), 1);
    const std::size_t running = ui.clock.pendingTimers();

    QWindow other;
    other.resize(40, 40);
    other.show();
    activate(other);
    ASSERT_FALSE(ui.window()->isActive());
    EXPECT_EQ(light(), 1);
    EXPECT_EQ(caret(), 1);
    beat->setProperty("running", false);
    const double held = elapsed();
    EXPECT_EQ(ui.clock.pendingTimers(), running - 1) << "the beats' one timer stops with the last of them";
    ui.clock.advance(1s);
    EXPECT_EQ(elapsed(), held);
    EXPECT_EQ(light(), 1);

    // Back in front, the motions go on in step with the engine's moment, not from where
    // each one held.
    beat->setProperty("running", true);
    activate(*ui.window());
    ui.clock.advance(MotionBeat::interval);
    EXPECT_DOUBLE_EQ(elapsed(), held + 1000 + 100);
    EXPECT_EQ(ui.clock.pendingTimers(), running);
}

// A picker's spinner and the brand's breathing bars, each turning on the same beat along the
// curve its animation had (a turn a second; out to a whole wave and back, eased, 1.6 s each way).
constexpr char kOtherMotions[] = R"(
import QtQuick
import Quillmere.UI
Item {
    PickerSpinner { objectName: "spinner"; running: true }
    WaveMark { objectName: "wave"; x: 40 }
    MotionBeat { objectName: "beat"; running: true }
}
)";

TEST(OtherMotionsTest, ASpinnerAndTheBreathingBarsStepOnTheSameBeatAlongTheirCurves) {
    QmlHarness ui{QmlHarness::Motion::full};
    QQuickItem* root = ui.loadInline(kOtherMotions);
    ASSERT_NE(root, nullptr);
    QObject* beat = root->findChild<QObject*>(QStringLiteral("beat"));
    QQuickItem* spinner = ui.find(QStringLiteral("spinner"));
    QQuickItem* wave = ui.find(QStringLiteral("wave"));
    ASSERT_TRUE(beat && spinner && wave);
    const auto elapsed = [&] { return beat->property("elapsed").toDouble(); };
    const auto turned = [&] { return spinner->childItems().first()->rotation(); };
    const auto phase = [&] { return wave->property("phase").toDouble(); };
    const auto breath = [](double q) {
        return 2 * std::numbers::pi * (q < 0.5 ? 2 * q * q : 1 - 2 * (1 - q) * (1 - q));
    };
    ASSERT_EQ(elapsed(), 0);
    const struct {
        int at;  // ms of motion
        double degrees;
        double phase;
    } steps[] = {
        {100, 36, breath(1 / 16.0)},    {500, 180, breath(5 / 16.0)}, {1000, 0, breath(10 / 16.0)},
        {1400, 144, breath(14 / 16.0)}, {2000, 0, breath(12 / 16.0)}, {3200, 72, 0},
    };
    int motion = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        // Between two beats nothing moves.
        ui.clock.advance(std::chrono::milliseconds(step.at - motion) - 1ms);
        QCoreApplication::processEvents();
        const double before = turned();
        ui.clock.advance(1ms);
        QCoreApplication::processEvents();
        motion = step.at;
        EXPECT_DOUBLE_EQ(elapsed(), step.at);
        EXPECT_NEAR(turned(), step.degrees, 1e-9);
        EXPECT_NEAR(phase(), step.phase, 1e-9);
        EXPECT_NE(before, turned()) << "moved only on the beat";
    }
    // A spinner stopped and bars hidden hold where they are and take no beat.
    const std::size_t running = ui.clock.pendingTimers();
    spinner->setProperty("running", false);
    wave->setVisible(false);
    beat->setProperty("running", false);
    const double held = turned();
    EXPECT_EQ(ui.clock.pendingTimers(), running - 1) << "the beats' timer stops with the last of them";
    ui.clock.advance(1s);
    EXPECT_EQ(turned(), held);
}

// A running turn's motions and its streamed text, started between the clock's beats and the
// deltas coming between them too: each moment the window has something new to draw is a
// motion's beat or a text's, and the text's fall on the motions' or halfway between, so a
// second of streaming in front draws twenty frames where unaligned beats drew thirty, and behind
// another window the text's ten are the motions' own.
TEST(MotionBeatAlignmentTest, StreamedTextFallsOnTheMotionsBeatsOrHalfwayBetween) {
    const struct {
        const char* name;
        bool inFront;
        std::size_t moments;
    } cases[] = {{"in front", true, 20}, {"behind", false, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness ui{QmlHarness::Motion::full};
        ui.clock.advance(37ms);
        QQuickItem* root = ui.loadInline(
            "import QtQuick\nimport Quillmere.UI\nItem { MotionBeat { objectName: \"beat\"; running: true } }\n");
        ASSERT_NE(root, nullptr);
        auto* beat = root->findChild<MotionBeat*>(QStringLiteral("beat"));
        ASSERT_NE(beat, nullptr);
        std::set<Nanoseconds> beats;
        std::set<Nanoseconds> flushes;
        QObject::connect(beat, &MotionBeat::elapsedChanged, [&] { beats.insert(ui.clock.uptime()); });
        AgentChatStreamBuffer text(ui.clock, AgentChatSession::flushInterval,
                                   [&](const QList<AgentChatEvent>&) { flushes.insert(ui.clock.uptime()); });
        text.setBeat(c.inFront ? AgentChatSession::flushInterval : AgentChatSession::behindFlushInterval);
        // A second of 20 deltas, the first 11 ms after a beat of the clock.
        ui.clock.advance(74ms);
        for (int n = 0; n < 20; ++n) {
            text.add(
                AgentChatEvent::AssistantTextDelta{QStringLiteral("m"), QStringLiteral("m.text"), QString::number(n)});
            ui.clock.advance(50ms);
        }
        ui.clock.advance(100ms);
        for (const Nanoseconds at : beats) EXPECT_EQ(at % MotionBeat::interval, 0ns);
        EXPECT_EQ(beats.size(), 12u);
        EXPECT_EQ(flushes.size(), c.inFront ? 20u : 10u);
        for (const Nanoseconds at : flushes) EXPECT_EQ(at % (MotionBeat::interval / 2), 0ns);
        // The moments within the second the deltas came in.
        std::set<Nanoseconds> moments;
        for (const std::set<Nanoseconds>* each : {&beats, &flushes})
            for (const Nanoseconds at : *each)
                if (at > 111ms && at <= 1111ms) moments.insert(at);
        EXPECT_EQ(moments.size(), c.moments);
    }
}

}  // namespace
}  // namespace qm
