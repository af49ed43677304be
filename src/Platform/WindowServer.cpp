#include "Platform/WindowServer.h"

namespace qm {

WindowServer::~WindowServer() = default;

std::expected<QRect, DesktopError> WindowServer::workArea() { return std::unexpected(DesktopError::notSupported); }

std::expected<WindowPlacement, DesktopError> WindowServer::placement(quint64) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<void, DesktopError> WindowServer::setFrame(quint64, QRect) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<void, DesktopError> WindowServer::setMinimized(quint64, bool) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<void, DesktopError> WindowServer::setFullscreen(quint64, bool) {
    return std::unexpected(DesktopError::notSupported);
}

std::expected<void, DesktopError> WindowServer::requestActivation(quint64) {
    return std::unexpected(DesktopError::notSupported);
}

}  // namespace qm
