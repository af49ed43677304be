import QtQuick
import Quillmere.UI

// One permission computer use needs: mint when granted, amber with "Allow" when not.
Rectangle {
    id: row

    property bool granted
    property string grantedText
    property string missingText
    property string identifier
    property string accessibleName
    property string help
    property string buttonText: "Allow"

    signal allowRequested()

    implicitHeight: line.implicitHeight + 22
    radius: Theme.settingsRowRadius
    color: Theme.settingsCardFill

    Row {
        id: line
        x: 11
        width: parent.width - 22
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: row.granted ? "checkmark.circle.fill" : "exclamationmark.circle.fill"
            size: Theme.fontCaption
            color: row.granted ? Theme.settingsGranted : Theme.settingsNeedsAction
        }
        PlainLabel {
            objectName: row.identifier + ".status"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (allow.visible ? allow.width : 0) - 40
            text: row.granted ? row.grantedText : row.missingText
            font.pixelSize: Theme.fontCaption
            font.weight: Font.Medium
            color: row.granted ? Theme.settingsGranted : Theme.settingsNeedsAction
            wrapMode: Text.Wrap
        }
        SettingsButton {
            id: allow
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.granted
            identifier: row.identifier
            text: row.buttonText
            accessibleName: row.accessibleName
            help: row.help
            onClicked: row.allowRequested()
        }
    }
}
