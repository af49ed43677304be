// The executor on a real desktop: the GTK calculator under Xvfb, read and pressed over
// AT-SPI on a private accessibility bus.
#include <gtest/gtest.h>

#include <QStandardPaths>

#include "ComputerUse/Actions/HostAXBlockingClock.h"
#include "ComputerUse/Actions/HostAXSemanticExecutor.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Platform/Linux/RealDesktop.h"

namespace qm::ComputerControl {
namespace {

std::optional<QString> calculatorDisplay(AccessibilityClient& client, qint64 pid) {
    const auto tree = client.focusedWindowTree(pid, {});
    if (!tree || !*tree) return std::nullopt;
    std::optional<QString> text;
    const auto walk = [&](const auto& self, const AccessibilityElement& element) -> void {
        if (!text && element.role == u"AXTextArea" && element.editable && element.value) text = element.value;
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    walk(walk, (*tree)->root);
    return text;
}

TEST(HostAXSemanticExecutorOnADesktop, PressesASumOnTheGtkCalculatorsOwnKeys) {
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty()) GTEST_SKIP() << "needs gnome-calculator (package gnome-calculator)";
    test::RealDesktop desktop;
    if (const QString missing = desktop.start(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    const qint64 pid = desktop.launch(calculator, QStringLiteral("Calculator"), QStringLiteral("Calculator"));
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
        const auto shown = calculatorDisplay(*services.accessibility, pid);
        return shown && shown->trimmed() == u"19";
    })) << calculatorDisplay(*services.accessibility, pid).value_or("(none)").toStdString();

    // A click at the key's centre lands on its label, which is part of the key.
    const auto clicked = executor.pointerClick(pid, QStringLiteral("Calculator"), {"AXButton", "+", "", true},
                                               std::make_shared<EffectCancellationToken>());
    EXPECT_EQ(clicked.kind, HostAXSemanticExecutionResult::Kind::completed) << clicked.reason.toStdString();
    const auto more = executor.pressSequence(pid, QStringLiteral("Calculator"),
                                             {{"AXButton", "1", "", true}, {"AXButton", "=", "", true}}, nullptr);
    EXPECT_EQ(more.kind, HostAXSemanticExecutionResult::Kind::completed) << more.reason.toStdString();
    EXPECT_TRUE(test::waitUntil([&] {
        const auto shown = calculatorDisplay(*services.accessibility, pid);
        return shown && shown->trimmed() == u"20";
    })) << calculatorDisplay(*services.accessibility, pid).value_or("(none)").toStdString();
}

}  // namespace
}  // namespace qm::ComputerControl
