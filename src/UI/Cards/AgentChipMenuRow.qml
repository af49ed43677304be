import QtQuick
import Quillmere.UI

// One row of a chip menu: a check mark that keeps its place, the title, the subtitle and,
// for a choice that asks first, "requires confirmation". The whole row takes the click.
Item {
    id: row

    required property string label
    required property string subtitle
    required property bool danger
    required property bool selected
    property color tint

    signal clicked()

    implicitWidth: content.implicitWidth + 16
    implicitHeight: content.implicitHeight + 12
    Accessible.role: Accessible.Button
    Accessible.name: row.label

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: area.containsMouse ? Theme.chatChipMenuRowHover : "transparent"
    }
    Row {
        id: content
        x: 8
        y: 6
        width: row.width - 16
        spacing: 8
        Item {
            width: 14
            height: check.height + 1
            Symbol {
                id: check
                objectName: "chipMenuCheck"
                y: 1
                name: "checkmark"
                size: 10
                weight: Font.Bold
                color: row.tint
                opacity: row.selected ? 1 : 0
            }
        }
        Column {
            width: parent.width - 22
            spacing: 1
            PlainLabel {
                objectName: "chipMenuRowTitle"
                width: parent.width
                text: row.label
                color: row.danger ? Theme.chatBadText : Theme.chatInk
                font.pixelSize: Theme.fontFootnote
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
            PlainLabel {
                visible: row.subtitle.length > 0
                width: parent.width
                text: row.subtitle
                color: Theme.chatInkTertiary
                font.pixelSize: Theme.fontMicro
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "chipMenuRowWarning"
                visible: row.danger
                text: "requires confirmation"
                color: Theme.chatBad
                font.pixelSize: Theme.fontMicro
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }
}
