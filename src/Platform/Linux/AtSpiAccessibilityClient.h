#pragma once

#include <QDBusConnection>

#include "Platform/AccessibilityClient.h"

namespace qm {

// Accessibility on Linux goes through the AT-SPI bus. Trust is whether that bus
// answers on the session bus (org.a11y.Bus); reading and acting through it is not
// built yet, so those calls say so.
class AtSpiAccessibilityClient final : public AccessibilityClient {
public:
    explicit AtSpiAccessibilityClient(QDBusConnection bus = QDBusConnection::sessionBus());

    // Waits up to a second for the bus launcher; call off the main thread.
    bool isTrusted() override;
    std::expected<std::optional<AccessibilityWindowTree>, DesktopError> focusedWindowTree(
        qint64 pid, AccessibilityTreeLimits limits) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> menuBar(qint64 pid,
                                                                             AccessibilityTreeLimits limits) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> focusedElement() override;
    std::expected<AccessibilityElement, DesktopError> element(AccessibilityElementId element) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> elementAt(QPoint point, qint64 pid) override;
    std::expected<void, DesktopError> press(AccessibilityElementId element) override;
    std::expected<void, DesktopError> setValue(AccessibilityElementId element, const QString& value) override;
    std::expected<void, DesktopError> raiseWindow(qint64 pid) override;

private:
    DesktopError unavailable();

    QDBusConnection m_bus;
};

}  // namespace qm
