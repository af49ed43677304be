#pragma once

// The GTK calculator on a real desktop, as the tests that press its keys start and read it.
#include <algorithm>
#include <expected>
#include <optional>

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include "Platform/AccessibilityClient.h"
#include "Platform/Linux/RealDesktop.h"

namespace qm::test {

// Whether the window in front of `pid` lists a control titled `title`.
inline bool hasKey(AccessibilityClient& client, qint64 pid, const QString& title) {
    const auto tree = client.focusedWindowTree(pid, {});
    if (!tree || !*tree) return false;
    const auto holds = [&](const auto& self, const AccessibilityElement& element) -> bool {
        if (element.title == title) return true;
        return std::ranges::any_of(element.children,
                                   [&](const AccessibilityElement& child) { return self(self, child); });
    };
    return holds(holds, (*tree)->root);
}

// Starts `desktop` and the calculator in front on it: the calculator's pid, 0 when its
// window did not come up, or what is missing on this machine (the test fails).
inline std::expected<qint64, QString> startCalculator(RealDesktop& desktop) {
    const QString calculator = QStandardPaths::findExecutable(QStringLiteral("gnome-calculator"));
    if (calculator.isEmpty())
        return std::unexpected(QStringLiteral("needs gnome-calculator (package gnome-calculator)"));
    if (const QString missing = desktop.start(); !missing.isEmpty()) return std::unexpected(missing);
    const qint64 pid = desktop.launch(calculator, QStringLiteral("Calculator"), QStringLiteral("Calculator"));
    if (pid <= 0) return pid;
    // The window is readable before GTK has put its keypad on the accessibility bus: a listing
    // taken then shows no keys. Its "=" key stands for the keypad; the bound only ends a start
    // that hangs on a loaded machine.
    QElapsedTimer waited;
    waited.start();
    while (!hasKey(*desktop.services().accessibility, pid, QStringLiteral("="))) {
        if (waited.elapsed() > 60'000) return 0;
        QThread::msleep(20);
    }
    return pid;
}

// The text of the window's first editable text area as it stands (the calculator's display,
// an editor's document), or none when the window is unreadable.
inline std::optional<QString> firstEditableText(AccessibilityClient& client, qint64 pid) {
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

inline std::optional<QString> calculatorDisplay(AccessibilityClient& client, qint64 pid) {
    return firstEditableText(client, pid);
}

}  // namespace qm::test
