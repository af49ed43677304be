#include <gtest/gtest.h>

#include "App/AppDelegate.h"

namespace qm::appdelegatetests {
namespace {

TEST(AppDelegateTest, MonitorTakesOnlyItsExactShortcuts) {
    using Shortcut = AppDelegate::MonitoredShortcut;
    const auto shift = Qt::ShiftModifier;
    const auto ctrl = Qt::ControlModifier;
    const struct {
        Qt::KeyboardModifiers modifiers;
        int key;
        std::optional<Shortcut> expected;
    } cases[] = {
        {shift | ctrl, Qt::Key_S, Shortcut::captureScreenshot},
        {shift | ctrl, Qt::Key_T, Shortcut::tileNodes},
        {shift | ctrl, Qt::Key_A, Shortcut::toggleAgentUpdates},
        {ctrl, Qt::Key_0, Shortcut::zoomToFit},
        // Keypad and group-switch flags are not modifiers the monitor looks at.
        {ctrl | Qt::KeypadModifier, Qt::Key_0, Shortcut::zoomToFit},
        {shift | ctrl, Qt::Key_B, std::nullopt},
        {shift | ctrl, Qt::Key_0, std::nullopt},
        {ctrl, Qt::Key_S, std::nullopt},
        {shift, Qt::Key_S, std::nullopt},
        {shift | ctrl | Qt::AltModifier, Qt::Key_A, std::nullopt},
        {shift | ctrl | Qt::MetaModifier, Qt::Key_S, std::nullopt},
        {ctrl | Qt::AltModifier, Qt::Key_0, std::nullopt},
        {Qt::NoModifier, Qt::Key_0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::monitoredShortcut(c.modifiers, c.key), c.expected)
            << c.modifiers.toInt() << " " << c.key;
}

}  // namespace
}  // namespace qm::appdelegatetests
