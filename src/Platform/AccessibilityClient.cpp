#include "Platform/AccessibilityClient.h"

namespace qm {

AccessibilityClient::~AccessibilityClient() = default;

std::expected<std::optional<QString>, DesktopError> AccessibilityClient::selectedText(AccessibilityElementId) {
    return std::unexpected(DesktopError::notSupported);
}

}  // namespace qm
