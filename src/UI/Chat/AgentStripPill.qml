import QtQuick
import Quillmere.UI

// The capsule label of a chat card's controls: a symbol, a title, maybe a chevron. Its
// caller supplies the press and the hover.
Item {
    id: pill

    property string symbol
    property string title
    property color tinted: "transparent"
    property bool chevron: false
    property bool hovering: false
    readonly property bool isTinted: tinted.a > 0

    implicitWidth: row.implicitWidth + 18
    implicitHeight: 22

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: pill.hovering ? Theme.chatChipHoverFill : Theme.chatChipFill
        border.width: 1
        border.color: pill.isTinted ? Theme.faded(pill.tinted, 0.35) : Theme.chatChipBorder
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.symbol
            size: 9
            weight: Font.Bold
            color: title.color
        }
        PlainLabel {
            id: title
            text: pill.title
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
            color: pill.isTinted ? pill.tinted : Theme.chatInk
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.chevron
            name: "chevron.down"
            size: 7
            weight: Font.Bold
            color: Theme.chatInkTertiary
        }
    }
}
