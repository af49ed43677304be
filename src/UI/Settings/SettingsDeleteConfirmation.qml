import QtQuick
import Quillmere.UI

// Asks before local conversations and memory are deleted.
Item {
    id: dialog

    signal confirmed()
    signal cancelled()

    objectName: "settings.memory.confirmation"

    Rectangle {
        anchors.fill: parent
        color: Theme.scrim
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = true
    }
    Rectangle {
        anchors.centerIn: parent
        width: 380
        height: column.implicitHeight + 36
        radius: Theme.popoverRadius
        color: Theme.popoverBackground
        border.color: Theme.popoverBorder

        Column {
            id: column
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 10

            PlainLabel {
                objectName: "settings.memory.confirmationTitle"
                width: parent.width
                text: "Delete conversations and memory?"
                font.pixelSize: Theme.fontCallout
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            PlainLabel {
                width: parent.width
                text: "This stops any active voice session and removes local text conversation and command history, saved notes, learned app/site preferences, and recent action-safety receipts. It does not reset performance stats, settings, your API key, canvas content, or captures."
                font.pixelSize: Theme.fontFootnote
                color: Theme.textSecondary
                wrapMode: Text.Wrap
            }
            Column {
                width: parent.width
                spacing: 8

                SettingsButton {
                    width: parent.width
                    identifier: "settings.memory.confirmDelete"
                    text: "Delete conversations & memory"
                    accessibleName: "Confirm deletion of conversations and memory"
                    help: "Permanently remove local conversations, saved notes and learned preferences"
                    contentItem: PlainLabel {
                        text: "Delete conversations & memory"
                        font.pixelSize: Theme.fontBody
                        font.weight: Font.Medium
                        color: Theme.destructiveText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: dialog.confirmed()
                }
                SettingsButton {
                    width: parent.width
                    identifier: "settings.memory.cancelDelete"
                    text: "Cancel"
                    accessibleName: "Cancel deletion of conversations and memory"
                    help: "Keep local conversations and memory"
                    onClicked: dialog.cancelled()
                }
            }
        }
    }
}
