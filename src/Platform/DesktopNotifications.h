#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

namespace qm {

struct DesktopNotificationAction {
    QString identifier;
    QString title;

    friend bool operator==(const DesktopNotificationAction&, const DesktopNotificationAction&) = default;
};

// One notification as the application means it; the desktop decides how it looks.
struct DesktopNotification {
    // Ours, not the server's: posting the same identifier again replaces the earlier one.
    QString identifier;
    QString title;
    std::optional<QString> subtitle;
    QString body;
    bool playsSound = false;
    QString categoryIdentifier;
    std::optional<QString> threadIdentifier;
    QList<DesktopNotificationAction> actions;
    // Travels with the notification and comes back with the user's answer.
    QMap<QString, QString> userInfo;

    friend bool operator==(const DesktopNotification&, const DesktopNotification&) = default;
};

// The user's click or action on a notification this process posted.
struct DesktopNotificationResponse {
    // A click on the notification itself rather than on one of its actions.
    static constexpr char defaultActionIdentifier[] = "default";

    QString identifier;
    QString actionIdentifier;
    QMap<QString, QString> userInfo;
};

// The desktop's notification service. Main thread only.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifications(QObject* parent = nullptr) : QObject(parent) {}
    ~DesktopNotifications() override;

    // Whether a notification server is there (or can be started) to show anything.
    virtual bool isAvailable() const = 0;
    virtual void add(const DesktopNotification& notification) = 0;
    // Takes away shown notifications and ones still being posted; unknown identifiers are skipped.
    virtual void remove(const QStringList& identifiers) = 0;

Q_SIGNALS:
    // The user answered a notification; a closed notification is not a response.
    void responded(const qm::DesktopNotificationResponse& response);
    void availabilityChanged();
};

}  // namespace qm
