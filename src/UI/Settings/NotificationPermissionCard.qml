import QtQuick
import Quillmere.UI

// Agent notifications: the same card as a permission's, with the notifier's
// authorization as its status. Shown, it asks the notifier for the current state.
PermissionRow {
    id: card

    readonly property var permissions: Env.permissions
    readonly property var info: {
        if (!permissions)
            return ({})
        permissions.notificationAuthorization
        return permissions.notificationCard()
    }

    objectName: "notificationPermissionCard"
    symbol: "bell.badge.fill"
    title: "Notifications"
    badge: "Recommended"
    badgeText: Theme.noticeBadgeText
    badgeFill: Theme.noticeBadgeFill
    description: "Your agents keep working in workspaces you aren't looking at. This lets Quillmere tell you when one finishes or stops to ask you a question, even while you're in another app."
    control: info.control === "on" ? "on" : info.control ? "button" : ""
    buttonTitle: info.buttonTitle || ""
    buttonIdentifier: info.identifier || ""
    accessibleName: info.accessibleName || ""
    help: info.help || ""
    onActivated: {
        if (info.control === "allow")
            permissions.requestNotificationAuthorization()
        else
            permissions.openNotificationSettings()
    }

    Component.onCompleted: if (permissions) permissions.refreshNotificationAuthorization()
}
