#include "Platform/Linux/AtSpiAccessibilityClient.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace qm {

AtSpiAccessibilityClient::AtSpiAccessibilityClient(QDBusConnection bus) : m_bus(std::move(bus)) {}

bool AtSpiAccessibilityClient::isTrusted() {
    if (!m_bus.isConnected()) return false;
    // The bus launcher answers with the accessibility bus's address; an empty one
    // means nothing is listening there.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().first().toString().isEmpty();
}

DesktopError AtSpiAccessibilityClient::unavailable() {
    return isTrusted() ? DesktopError::notSupported : DesktopError::notTrusted;
}

std::expected<std::optional<AccessibilityWindowTree>, DesktopError> AtSpiAccessibilityClient::focusedWindowTree(
    qint64, AccessibilityTreeLimits) {
    return std::unexpected(unavailable());
}

std::expected<std::optional<AccessibilityElement>, DesktopError> AtSpiAccessibilityClient::menuBar(
    qint64, AccessibilityTreeLimits) {
    return std::unexpected(unavailable());
}

std::expected<std::optional<AccessibilityElement>, DesktopError> AtSpiAccessibilityClient::focusedElement() {
    return std::unexpected(unavailable());
}

std::expected<AccessibilityElement, DesktopError> AtSpiAccessibilityClient::element(AccessibilityElementId) {
    return std::unexpected(unavailable());
}

std::expected<std::optional<AccessibilityElement>, DesktopError> AtSpiAccessibilityClient::elementAt(QPoint, qint64) {
    return std::unexpected(unavailable());
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::press(AccessibilityElementId) {
    return std::unexpected(unavailable());
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::setValue(AccessibilityElementId, const QString&) {
    return std::unexpected(unavailable());
}

std::expected<void, DesktopError> AtSpiAccessibilityClient::raiseWindow(qint64) {
    return std::unexpected(unavailable());
}

}  // namespace qm
