#include "PlatformFakes/RecordingDesktopNotifications.h"

namespace qm {

void RecordingDesktopNotifications::add(const DesktopNotification& notification) {
    added.append(notification);
    for (DesktopNotification& existing : shown) {
        if (existing.identifier == notification.identifier) {
            existing = notification;
            return;
        }
    }
    shown.append(notification);
}

void RecordingDesktopNotifications::remove(const QStringList& identifiers) {
    removals.append(identifiers);
    shown.removeIf([&](const DesktopNotification& n) { return identifiers.contains(n.identifier); });
}

void RecordingDesktopNotifications::setAvailable(bool available) {
    if (m_available == available) return;
    m_available = available;
    Q_EMIT availabilityChanged();
}

bool RecordingDesktopNotifications::respond(const QString& identifier, const QString& actionIdentifier) {
    for (const DesktopNotification& n : std::as_const(shown)) {
        if (n.identifier != identifier) continue;
        Q_EMIT responded(DesktopNotificationResponse{n.identifier, actionIdentifier, n.userInfo});
        return true;
    }
    return false;
}

}  // namespace qm
