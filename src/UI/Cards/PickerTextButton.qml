import QtQuick
import Quillmere.UI

// The small bordered text button of the conversation pickers ("Refresh", "Stop").
Item {
    id: button

    property string text
    property string accessibleName: text
    property real pixelSize: Theme.fontCaption
    property bool prominent: false

    signal clicked()

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    opacity: enabled ? 1 : 0.45

    Accessible.role: Accessible.Button
    Accessible.name: button.accessibleName
    Accessible.onPressAction: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: Theme.chipRadius
        color: button.prominent ? Theme.selectionBackground : press.pressed ? Theme.chatChipHoverFill : Theme.chatChipFill
        border.width: 1
        border.color: Theme.chatChipBorder
    }
    PlainLabel {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: button.pixelSize
        font.weight: Font.Medium
        color: button.prominent ? Theme.selectionText : Theme.chatInk
    }
    TapHandler {
        id: press
        onTapped: button.clicked()
    }
}
