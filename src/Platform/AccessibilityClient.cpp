#include "Platform/AccessibilityClient.h"

namespace qm {

AccessibilityClient::~AccessibilityClient() = default;

std::expected<void, DesktopError> AccessibilityClient::enableManualAccessibility(qint64) {
    return std::unexpected(DesktopError::notSupported);
}

AccessibilityClient::PressRun AccessibilityClient::pressInOrder(const std::vector<AccessibilityElementId>& elements) {
    PressRun run;
    for (const AccessibilityElementId element : elements) {
        if (const auto pressed = press(element); !pressed) {
            run.error = pressed.error();
            return run;
        }
        ++run.pressed;
    }
    return run;
}

std::expected<std::optional<QString>, DesktopError> AccessibilityClient::selectedText(AccessibilityElementId) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<std::vector<AccessibilityWindowTree>, DesktopError> AccessibilityClient::windowTrees(
    qint64 pid, AccessibilityTreeLimits limits) {
    auto focused = focusedWindowTree(pid, limits);
    if (!focused) return std::unexpected(focused.error());
    std::vector<AccessibilityWindowTree> trees;
    if (*focused) trees.push_back(std::move(**focused));
    return trees;
}

std::expected<std::optional<AccessibilityTextRange>, DesktopError> AccessibilityClient::selectedRange(
    AccessibilityElementId) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<void, DesktopError> AccessibilityClient::insertText(AccessibilityElementId, const QString&) {
    return std::unexpected(DesktopError::notSupported);
}

}  // namespace qm
