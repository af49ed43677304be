#include "Platform/DesktopEvents.h"

namespace qm {

DesktopEvents::~DesktopEvents() = default;

std::expected<PointerDelivery, DesktopError> DesktopEvents::postPointerMove(QPoint, qint64) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<PointerDelivery, DesktopError> DesktopEvents::postButtonDown(QPoint, PointerButton, qint64) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<void, DesktopError> DesktopEvents::postButtonUp(QPoint, PointerButton) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<PointerDelivery, DesktopError> DesktopEvents::postScrollWheel(QPoint, int, int, qint64) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<void, DesktopError> DesktopEvents::warpPointer(QPoint) {
    return std::unexpected(DesktopError::notSupported);
}

}  // namespace qm
