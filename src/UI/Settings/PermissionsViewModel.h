#pragma once

#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

namespace qm {

class AgentAttentionNotifier;
class PermissionsManager;

// What the permission cards show: each privacy permission's live status with the
// one action that moves it forward, and the notification card. The onboarding and
// the permissions section of Settings share it. Main thread only.
class PermissionsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // Raw kind ("microphone", ...) to "granted", "denied" or "notDetermined".
    Q_PROPERTY(QVariantMap statuses READ statuses NOTIFY statusesChanged)
    // The screen-recording row of Computer Use: "granted", "text", and the button's
    // "buttonTitle", "accessibleName" and "help" when not granted.
    Q_PROPERTY(QVariantMap visualRecovery READ visualRecovery NOTIFY statusesChanged)
    // "unsupported", "notDetermined", "denied" or "authorized".
    Q_PROPERTY(QString notificationAuthorization READ notificationAuthorization NOTIFY notificationAuthorizationChanged)

public:
    // Opens a settings address; true when it was opened.
    using OpenAddress = std::function<bool(const QUrl& address)>;

    // `notifier` may be null (no notification card control then).
    PermissionsViewModel(PermissionsManager& permissions, AgentAttentionNotifier* notifier, OpenAddress openAddress,
                         QString appId, QObject* parent = nullptr);

    QVariantMap statuses() const;
    QVariantMap visualRecovery() const;
    QString notificationAuthorization() const;

    // One card: "title", "symbol", "description", "badge" ("Required", "Optional" or
    // empty), "status", "control" ("on", "allow" or "openSettings"), "buttonTitle",
    // "accessibleName", "identifier" and "help". `required` true or false, or
    // undefined for the default rule (only the microphone is required). Empty for
    // an unknown kind.
    Q_INVOKABLE QVariantMap card(const QString& kind, const QVariant& required = QVariant()) const;
    // The notification card's control: "control" (empty, "allow", "openSettings" or
    // "on"), "buttonTitle", "accessibleName", "identifier" and "help".
    Q_INVOKABLE QVariantMap notificationCard() const;

    Q_INVOKABLE void request(const QString& kind);
    Q_INVOKABLE void refreshNotificationAuthorization();
    Q_INVOKABLE void requestNotificationAuthorization();
    Q_INVOKABLE void openNotificationSettings();

    // The application's page of the notification settings, else the general page
    // when that could not be opened. An empty identifier stands for "com.quillmere.app".
    static void openNotificationSettings(const OpenAddress& open, const QString& appId);

Q_SIGNALS:
    void statusesChanged();
    void notificationAuthorizationChanged();

private:
    PermissionsManager& m_permissions;
    QPointer<AgentAttentionNotifier> m_notifier;
    OpenAddress m_openAddress;
    QString m_appId;
};

}  // namespace qm
