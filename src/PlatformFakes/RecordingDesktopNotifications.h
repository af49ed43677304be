#pragma once

#include "Platform/DesktopNotifications.h"

namespace qm {

// Keeps what would be shown, for tests; answers stand for the user's clicks.
class RecordingDesktopNotifications final : public DesktopNotifications {
public:
    bool isAvailable() const override { return m_available; }
    void add(const DesktopNotification& notification) override;
    void remove(const QStringList& identifiers) override;

    void setAvailable(bool available);
    // Answers as the user would: only for a notification that is shown.
    bool respond(const QString& identifier, const QString& actionIdentifier);

    // Shown now, in order of first posting; a replacement keeps its place.
    QList<DesktopNotification> shown;
    // Every add, in order.
    QList<DesktopNotification> added;
    QList<QStringList> removals;

private:
    bool m_available = true;
};

}  // namespace qm
