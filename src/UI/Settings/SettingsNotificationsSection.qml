import QtQuick
import Quillmere.UI

// How the application tells the user that an agent finished, failed or asks
// something, and whether the desktop lets it post notifications.
Column {
    id: section

    property var model
    readonly property var permissions: Env.permissions
    readonly property string authorization: permissions ? permissions.notificationAuthorization : "unsupported"

    objectName: "settings.section.notifications"
    spacing: 10

    SettingsSectionHeader {
        title: "Agent notifications"
        symbol: "bell.badge.fill"
    }
    SettingsExplanation {
        text: "Agents keep running in workspaces you aren't looking at. Quillmere tells you the moment one finishes, fails, or stops to ask you something — whichever agent, whichever workspace, whether you started the run by voice or by typing into it yourself."
    }
    SettingsToggle {
        identifier: "settings.notifications.cards"
        width: parent.width
        text: "Show compact in-app agent toasts"
        on: section.model.attentionCards
        onSwitched: (value) => section.model.attentionCards = value
    }
    SettingsToggle {
        identifier: "settings.notifications.finished"
        width: parent.width
        text: "Also tell me when an agent finishes successfully"
        on: section.model.notifyOnFinished
        onSwitched: (value) => section.model.notifyOnFinished = value
    }
    SettingsToggle {
        identifier: "settings.notifications.banners"
        width: parent.width
        text: "Show desktop notifications when Quillmere isn't in front"
        enabled: section.model.bannersSwitchEnabled
        on: section.model.notificationBanners
        onSwitched: (value) => section.model.notificationBanners = value
    }
    SettingsToggle {
        identifier: "settings.notifications.sounds"
        width: parent.width
        text: "Play the system sound for desktop notifications"
        enabled: section.model.soundsSwitchEnabled
        on: section.model.notificationSounds
        onSwitched: (value) => section.model.notificationSounds = value
    }
    Column {
        objectName: "settings.notifications.notDetermined"
        width: parent.width
        spacing: 6
        visible: section.authorization === "notDetermined"

        SettingsExplanation {
            text: "The desktop hasn't been asked yet. Until it is, Quillmere can only tell you inside its own window."
        }
        SettingsButton {
            identifier: "settings.notifications.allow"
            text: "Allow notifications"
            accessibleName: "Allow Quillmere notifications"
            help: "Ask the desktop to allow Quillmere agent notifications"
            onClicked: section.permissions.requestNotificationAuthorization()
        }
    }
    Column {
        objectName: "settings.notifications.denied"
        width: parent.width
        spacing: 6
        visible: section.authorization === "denied"

        Row {
            spacing: Theme.iconLabelSpacing
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: Theme.fontCaption
                color: Theme.warning
            }
            PlainLabel {
                text: "Desktop notifications are turned off for Quillmere."
                font.pixelSize: Theme.fontCaption
                color: Theme.warning
            }
        }
        PlainLabel {
            width: parent.width
            text: "You'll still see agent updates inside Quillmere, but nothing will reach you while another app is in front."
            font.pixelSize: Theme.fontCaption
            color: Theme.textFaint
            wrapMode: Text.Wrap
        }
        SettingsButton {
            identifier: "settings.notifications.openSettings"
            text: "Open Notification Settings"
            accessibleName: "Open Quillmere notification settings"
            help: "Open the desktop's notification settings for Quillmere"
            onClicked: section.permissions.openNotificationSettings()
        }
    }
    Row {
        objectName: "settings.notifications.authorized"
        spacing: Theme.iconLabelSpacing
        visible: section.authorization === "authorized"

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark.seal.fill"
            size: Theme.fontCaption
            color: Theme.success
        }
        PlainLabel {
            text: "Desktop notifications allowed"
            font.pixelSize: Theme.fontCaption
            color: Theme.success
        }
    }
    SettingsToggle {
        identifier: "settings.notifications.announce"
        width: parent.width
        text: "Speak completions out loud during a voice session"
        on: section.model.announceCompletions
        onSwitched: (value) => section.model.announceCompletions = value
    }
    PlainLabel {
        width: parent.width
        text: "Spoken announcements only happen while a voice session is open, and only for prompts Quillmere sent for you. Runs you typed into a terminal yourself are reported on screen instead."
        font.pixelSize: Theme.fontMicro
        color: Theme.textPlaceholder
        wrapMode: Text.Wrap
    }
}
