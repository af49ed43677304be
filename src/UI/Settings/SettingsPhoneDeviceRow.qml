import QtQuick
import Quillmere.UI

// One paired phone: its name as the phone gave it, whether it is connected now or when
// it was last seen, and its Remove button.
Item {
    id: row

    required property int index
    required property string deviceId
    required property string name
    required property string subtitle
    required property bool connected

    signal removeRequested(string deviceId)

    objectName: "settings.remoteControl.device." + index
    implicitHeight: Math.max(texts.implicitHeight, removeButton.implicitHeight)

    Symbol {
        id: phoneSymbol
        anchors.verticalCenter: parent.verticalCenter
        name: "iphone"
        size: Theme.fontBody
        color: Theme.textBody
    }
    Column {
        id: texts
        anchors.left: phoneSymbol.right
        anchors.leftMargin: 8
        anchors.right: removeButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1

        PlainLabel {
            objectName: "settings.remoteControl.deviceName"
            width: parent.width
            text: row.name
            font.pixelSize: Theme.fontFootnote
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "settings.remoteControl.deviceSubtitle"
            // Read out as it changes: a screen reader hears whether the phone is connected.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            text: row.subtitle
            font.pixelSize: Theme.fontCaption
            color: row.connected ? Theme.settingsPhoneReady : Theme.settingsPhoneFaint
            elide: Text.ElideRight
        }
    }
    SettingsButton {
        id: removeButton
        identifier: "settings.remoteControl.remove"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "Remove"
        accessibleName: "Remove " + row.name
        onClicked: row.removeRequested(row.deviceId)
    }
}
