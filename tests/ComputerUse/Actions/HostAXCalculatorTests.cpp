// The executor on a real desktop: the GTK calculator under Xvfb, read and pressed over
// AT-SPI on a private accessibility bus.
#include <gtest/gtest.h>

#include "ComputerUse/Actions/HostAXBlockingClock.h"
#include "ComputerUse/Actions/HostAXSemanticExecutor.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Platform/Linux/CalculatorDesktop.h"

namespace qm::ComputerControl {
namespace {

TEST(HostAXSemanticExecutorOnADesktop, PressesASumOnTheGtkCalculatorsOwnKeys) {
    test::RealDesktop desktop;
    const std::expected<qint64, QString> started = test::startCalculator(desktop);
    if (!started) GTEST_FAIL() << started.error().toStdString();
    const qint64 pid = *started;
    ASSERT_GT(pid, 0) << "the calculator's window did not come up";

    const DesktopServices services = desktop.services();
    const HostAXSemanticExecutor executor(
        {services.accessibility, services.running, services.windows, services.events, HostAXBlockingClock::system()});
    // GTK 4 names its keys "1 1" and "+ +": they are still bound by their labels.
    std::vector<HostAXSemanticControlIdentity> keys;
    for (const char* title : {"1", "2", "+", "7", "="})
        keys.push_back({"AXButton", QString::fromUtf8(title), "", true});
    const auto result =
        executor.pressSequence(pid, QStringLiteral("Calculator"), keys, std::make_shared<EffectCancellationToken>());
    EXPECT_EQ(result.kind, HostAXSemanticExecutionResult::Kind::completed) << result.reason.toStdString();
    EXPECT_EQ(result.pressed, (QStringList{"1", "2", "+", "7", "="}));
    EXPECT_TRUE(test::waitUntil([&] {
        const auto shown = test::calculatorDisplay(*services.accessibility, pid);
        return shown && shown->trimmed() == u"19";
    })) << test::calculatorDisplay(*services.accessibility, pid).value_or("(none)").toStdString();

    // A click at the key's centre lands on its label, which is part of the key.
    const auto clicked = executor.pointerClick(pid, QStringLiteral("Calculator"), {"AXButton", "+", "", true},
                                               std::make_shared<EffectCancellationToken>());
    EXPECT_EQ(clicked.kind, HostAXSemanticExecutionResult::Kind::completed) << clicked.reason.toStdString();
    const auto more = executor.pressSequence(pid, QStringLiteral("Calculator"),
                                             {{"AXButton", "1", "", true}, {"AXButton", "=", "", true}}, nullptr);
    EXPECT_EQ(more.kind, HostAXSemanticExecutionResult::Kind::completed) << more.reason.toStdString();
    EXPECT_TRUE(test::waitUntil([&] {
        const auto shown = test::calculatorDisplay(*services.accessibility, pid);
        return shown && shown->trimmed() == u"20";
    })) << test::calculatorDisplay(*services.accessibility, pid).value_or("(none)").toStdString();
}

}  // namespace
}  // namespace qm::ComputerControl
