import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The "Phone" section of the settings sheet: phone remote control on or off, keeping
// the computer awake for it, the one-time pairing code with its link and the connection
// state, and the paired phones. Everything it shows is the remote-control service's.
Column {
    id: section

    property var model

    objectName: "settings.section.phone"
    spacing: 10

    SettingsSectionHeader {
        title: "Phone"
        symbol: "iphone"
    }
    SettingsExplanation {
        objectName: "settings.remoteControl.explanation"
        text: "A phone remote built on Quillmere's remote kit can check on your agents, answer them and start new work; no phone app ships with this build. The link is encrypted end to end, and only phones that scan this code can connect."
    }
    SettingsToggle {
        identifier: "settings.remoteControl.enabled"
        width: parent.width
        text: "Let my phone control Quillmere"
        on: section.model.enabled
        onSwitched: (value) => section.model.enabled = value
    }
    PlainLabel {
        objectName: "settings.remoteControl.warning"
        width: parent.width
        visible: section.model.warning !== ""
        text: section.model.warning
        font.pixelSize: Theme.fontCaption
        color: Theme.settingsPhoneWarning
        wrapMode: Text.Wrap
    }
    Column {
        objectName: "settings.remoteControl.pairing"
        width: parent.width
        spacing: 10
        visible: section.model.showsPairing

        SettingsToggle {
            id: keepAwake
            identifier: "settings.remoteControl.keepAwake"
            width: parent.width
            text: "Keep this computer awake so my phone can reach it"
            on: section.model.keepAwake
            onSwitched: (value) => section.model.keepAwake = value

            HelpTip {
                visible: keepAwake.hovered
                text: "Stops idle sleep while phone control is on. The screen can still turn off; closing the lid on battery still sleeps."
            }
        }
        SettingsPhonePairingCard {
            width: parent.width
            model: section.model
        }
        Column {
            objectName: "settings.remoteControl.devices"
            width: parent.width
            spacing: 6
            visible: section.model.devices.count > 0

            PlainLabel {
                objectName: "settings.remoteControl.devicesHeading"
                text: "Paired phones"
                font.pixelSize: Theme.fontFootnote
                font.weight: Font.DemiBold
                color: Theme.textStrong
            }
            Repeater {
                model: section.model.devices

                delegate: SettingsPhoneDeviceRow {
                    width: parent.width
                    onRemoveRequested: (deviceId) => section.model.remove(deviceId)
                }
            }
        }
    }
}
