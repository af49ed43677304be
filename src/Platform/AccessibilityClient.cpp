#include "Platform/AccessibilityClient.h"

namespace qm {

AccessibilityClient::~AccessibilityClient() = default;

std::expected<void, DesktopError> AccessibilityClient::enableManualAccessibility(qint64) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<std::optional<QString>, DesktopError> AccessibilityClient::selectedText(AccessibilityElementId) {
    return std::unexpected(DesktopError::notSupported);
}

}  // namespace qm
