#include "Platform/Linux/UnavailableDesktopEvents.h"

namespace qm {

UnavailableDesktopEvents::Environment UnavailableDesktopEvents::Environment::fromProcess() {
    return {qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"),
            qEnvironmentVariable("XDG_SESSION_TYPE")};
}

UnavailableDesktopEvents::UnavailableDesktopEvents(Environment environment) : m_environment(std::move(environment)) {}

DesktopError UnavailableDesktopEvents::reason() const {
    if (m_environment.sessionType == u"wayland" ||
        (m_environment.display.isEmpty() && !m_environment.waylandDisplay.isEmpty()))
        return DesktopError::waylandSession;
    if (m_environment.display.isEmpty()) return DesktopError::noDisplay;
    return DesktopError::notSupported;
}

std::expected<void, DesktopError> UnavailableDesktopEvents::postKey(quint32, quint32) {
    return std::unexpected(reason());
}

std::expected<qsizetype, DesktopError> UnavailableDesktopEvents::postText(const QString&, qint64) {
    return std::unexpected(reason());
}

std::expected<void, DesktopError> UnavailableDesktopEvents::postClick(QPoint, PointerButton) {
    return std::unexpected(reason());
}

std::expected<bool, DesktopError> UnavailableDesktopEvents::modifiersHeld() { return std::unexpected(reason()); }

std::expected<UserInteractionSnapshot, DesktopError> UnavailableDesktopEvents::userInteraction() {
    return std::unexpected(reason());
}

std::expected<PointerDelivery, DesktopError> UnavailableDesktopEvents::postPointerMove(QPoint, qint64) {
    return std::unexpected(reason());
}

std::expected<PointerDelivery, DesktopError> UnavailableDesktopEvents::postButtonDown(QPoint, PointerButton, qint64) {
    return std::unexpected(reason());
}

std::expected<void, DesktopError> UnavailableDesktopEvents::postButtonUp(QPoint, PointerButton) {
    return std::unexpected(reason());
}

std::expected<PointerDelivery, DesktopError> UnavailableDesktopEvents::postScrollWheel(QPoint, int, int, qint64) {
    return std::unexpected(reason());
}

std::expected<void, DesktopError> UnavailableDesktopEvents::warpPointer(QPoint) { return std::unexpected(reason()); }

}  // namespace qm
