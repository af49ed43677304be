import QtQuick
import Quillmere.UI

// An on/off setting chip of the composer: lit in the agent's tint while on. It only draws
// and reports clicks and hovering to its owner.
Item {
    id: chip

    property string symbol
    property string label
    property bool isOn: false
    property color tint
    // Follows the pointer; set before `hoverMoved` is signalled.
    property bool hovering: false

    signal clicked()
    signal hoverMoved(bool inside)

    implicitWidth: content.implicitWidth + 18
    implicitHeight: Theme.chatChipHeight
    Accessible.role: Accessible.Button
    Accessible.name: chip.label
    Accessible.selected: chip.isOn

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.isOn ? Theme.withAlpha(chip.tint, 0.2) : chip.hovering ? Theme.chatChipHoverFill : Theme.chatChipFill
        border.width: 1
        border.color: chip.isOn ? Theme.withAlpha(chip.tint, 0.7) : Theme.chatChipBorder
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.symbol
            size: 10
            weight: Font.DemiBold
            color: chip.isOn ? chip.tint : Theme.chatChipSymbolInk
        }
        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            color: chip.isOn ? Theme.chatWhite : Theme.chatInk
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onContainsMouseChanged: {
            chip.hovering = containsMouse
            chip.hoverMoved(containsMouse)
        }
        onClicked: chip.clicked()
    }
}
