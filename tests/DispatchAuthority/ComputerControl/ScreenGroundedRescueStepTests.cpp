#include <gtest/gtest.h>

#include "DispatchAuthority/ComputerControl/ScreenGroundedRescueStep.h"

using namespace qm;
namespace GroundedDelivery = qm::ScreenGroundedDeliveryPolicy;
using Step = GroundedDelivery::RescueStep;

namespace {

// The window alone was captured: the image covers 1000 × 500 points at (100, 100).
GroundedDelivery::RescueStepInputs jotterInputs(const QString& state) {
    GroundedDelivery::RescueStepInputs inputs;
    inputs.stateRawValue = state;
    inputs.leftPermille = 100;
    inputs.topPermille = 200;
    inputs.rightPermille = 900;
    inputs.bottomPermille = 800;
    inputs.displayFrame = QRect(100, 100, 1000, 500);
    inputs.targetIsFrontmost = true;
    inputs.targetWindows = {QRect(100, 100, 1000, 500)};
    inputs.appName = QStringLiteral("Jotter");
    return inputs;
}

// What the step is, in one line a table can compare.
QString describe(const Step& step) {
    if (const auto* click = std::get_if<Step::Click>(&step.value))
        return QStringLiteral("click %1,%2").arg(click->point.x()).arg(click->point.y());
    if (const auto* ask = std::get_if<Step::Ask>(&step.value))
        return QStringLiteral("ask%1 ").arg(ask->offersOpen ? QStringLiteral("+open") : QString()) + ask->question;
    if (const auto* unavailable = std::get_if<Step::Unavailable>(&step.value))
        return QStringLiteral("unavailable ") + unavailable->reason;
    return QStringLiteral("type");
}

const QString kNotVisible = QStringLiteral(
    "ask+open I read your screen and can't see Jotter anywhere. Should I open it "
    "and try again?");
const QString kNoClearPlace = QStringLiteral(
    "ask I read your screen but couldn't find one clear place to type in "
    "Jotter. Click into the field you want, then ask me again.");

}  // namespace

TEST(ScreenGroundedRescueStep, TheFirstRuleThatAppliesDecides) {
    using Inputs = GroundedDelivery::RescueStepInputs;
    struct Case {
        const char* name;
        std::function<void(Inputs&)> change;
        QString step;
    };
    const Case cases[] = {
        {"an unknown state", [](Inputs& i) { i.stateRawValue = QStringLiteral("ready"); },
         QStringLiteral("unavailable screen_analysis_unavailable")},
        {"an unknown state wins over a lost front",
         [](Inputs& i) {
             i.stateRawValue = QString();
             i.targetIsFrontmost = false;
         },
         QStringLiteral("unavailable screen_analysis_unavailable")},
        {"the target lost the front", [](Inputs& i) { i.targetIsFrontmost = false; },
         QStringLiteral("unavailable target_no_longer_frontmost")},
        {"no window on screen, even when the input looked ready",
         [](Inputs& i) {
             i.stateRawValue = QStringLiteral("focused_input_ready");
             i.targetWindows.clear();
         },
         kNotVisible},
        {"windows only on another display", [](Inputs& i) { i.targetWindows = {QRect(1500, 100, 600, 400)}; },
         QStringLiteral("ask I read this screen, but Jotter's window seems to be on your other display. Move the mouse "
                        "to that screen and ask me again, or bring Jotter over here.")},
        {"the input has the focus", [](Inputs& i) { i.stateRawValue = QStringLiteral("focused_input_ready"); },
         QStringLiteral("type")},
        {"a click at the centre of the proposed input", [](Inputs&) {}, QStringLiteral("click 600,350")},
        {"an edge missing", [](Inputs& i) { i.bottomPermille.reset(); }, kNoClearPlace},
        {"an edge past the image", [](Inputs& i) { i.rightPermille = 1001; }, kNoClearPlace},
        {"left not less than right", [](Inputs& i) { i.leftPermille = 900; }, kNoClearPlace},
        {"top not less than bottom", [](Inputs& i) { i.topPermille = 800; }, kNoClearPlace},
        {"an empty image area", [](Inputs& i) { i.displayFrame = QRect(100, 100, 0, 500); },
         QStringLiteral("ask I read this screen, but Jotter's window seems to be on your other display. Move the mouse "
                        "to that screen and ask me again, or bring Jotter over here.")},
        {"the point outside every window of the target",
         [](Inputs& i) {
             // The display was captured; the window covers only its left part.
             i.displayFrame = QRect(0, 0, 1440, 900);
             i.targetWindows = {QRect(0, 0, 500, 900)};
         },
         kNoClearPlace},
        {"not visible", [](Inputs& i) { i.stateRawValue = QStringLiteral("not_visible"); }, kNotVisible},
        {"obstructed", [](Inputs& i) { i.stateRawValue = QStringLiteral("obstructed"); },
         QStringLiteral("ask I read your screen and something is covering Jotter's input. Move or close it, then ask "
                        "me again.")},
        {"visible without an input", [](Inputs& i) { i.stateRawValue = QStringLiteral("app_visible_no_input"); },
         kNoClearPlace},
        {"unclear", [](Inputs& i) { i.stateRawValue = QStringLiteral("unclear"); }, kNoClearPlace},
    };
    for (const Case& item : cases) {
        Inputs inputs = jotterInputs(QStringLiteral("visible_needs_click"));
        item.change(inputs);
        EXPECT_EQ(describe(GroundedDelivery::rescueStep(inputs)), item.step) << item.name;
    }
}

TEST(ScreenGroundedRescueStep, TheClickCarriesTheProposedRectangleOnScreen) {
    GroundedDelivery::RescueStepInputs inputs = jotterInputs(QStringLiteral("visible_needs_click"));
    // The whole display was captured, at an offset: permille map onto its own frame.
    inputs.displayFrame = QRect(-1440, 0, 1440, 900);
    inputs.targetWindows = {QRect(-1440, 0, 1440, 900)};
    const Step step = GroundedDelivery::rescueStep(inputs);
    const auto* click = std::get_if<Step::Click>(&step.value);
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->proposal, QRectF(QPointF(-1296, 180), QPointF(-144, 720)));
    EXPECT_EQ(click->point, QPointF(-720, 450));
}

TEST(ScreenGroundedRescueStep, SpokenNamesAreSanitised) {
    GroundedDelivery::RescueStepInputs inputs = jotterInputs(QStringLiteral("not_visible"));
    inputs.appName = QStringLiteral("  Jot\u202Eter\n ");
    const Step step = GroundedDelivery::rescueStep(inputs);
    ASSERT_TRUE(std::holds_alternative<Step::Ask>(step.value));
    EXPECT_EQ(std::get<Step::Ask>(step.value).question,
              QStringLiteral("I read your screen and can't see Jotter anywhere. Should I open it and try again?"));
}
