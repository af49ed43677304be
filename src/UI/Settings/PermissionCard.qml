import QtQuick
import Quillmere.UI

// One privacy permission with its live status and the one action that moves it
// forward. `isRequired` true or false, or left undefined for the default rule.
PermissionRow {
    id: card

    property string kind
    property var isRequired: undefined

    readonly property var permissions: Env.permissions
    readonly property var info: {
        if (!permissions)
            return ({})
        permissions.statuses
        return permissions.card(kind, isRequired)
    }

    objectName: "permissionCard." + kind
    symbol: info.symbol || ""
    title: info.title || ""
    description: info.description || ""
    badge: info.badge || ""
    badgeText: badge === "Optional" ? Theme.optionalBadgeText : Theme.requiredBadgeText
    badgeFill: badge === "Optional" ? Theme.optionalBadgeFill : Theme.requiredBadgeFill
    control: info.control === "on" ? "on" : info.control ? "button" : ""
    buttonTitle: info.buttonTitle || ""
    buttonIdentifier: info.identifier || ""
    accessibleName: info.accessibleName || ""
    help: info.help || ""
    onActivated: permissions.request(kind)
}
