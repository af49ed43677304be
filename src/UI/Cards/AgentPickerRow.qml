import QtQuick
import Quillmere.UI

// One row of the "Chats" popover: the title (with a symbol, or a checkmark for the
// card's own conversation), the time at the right and the short id below. The latest
// and current rows take the agent's tint. Every text is shown as plain text.
Item {
    id: row

    property string title
    property string when
    property string identifier
    property string symbol
    property color tint: Theme.chatInk
    property bool latest: false
    property bool current: false
    // Three lines for the pointer's rest; none shows none.
    property string tooltip
    property string accessibleDescription

    signal activated()

    readonly property bool hovering: hover.hovered
    readonly property color titleInk: row.latest || row.current ? row.tint : Theme.chatInk

    implicitWidth: 304
    implicitHeight: plate.height + (row.latest ? 4 : 0)
    opacity: enabled ? 1 : 0.45

    Accessible.role: Accessible.Button
    Accessible.name: row.title
    Accessible.description: row.accessibleDescription

    Rectangle {
        id: plate
        width: parent.width
        height: lines.implicitHeight + 14
        radius: Theme.pickerRowRadius
        color: row.latest ? Theme.withAlpha(row.tint, 0.08) : row.hovering ? Theme.pickerRowHoverFill : "transparent"
        border.width: row.latest ? 1 : 0
        border.color: Theme.withAlpha(row.tint, 0.35)

        Column {
            id: lines
            x: 9
            y: 7
            width: parent.width - 18
            spacing: Theme.lineSpacingTight

            Item {
                width: parent.width
                height: Math.max(heading.implicitHeight, whenLabel.implicitHeight)
                Row {
                    id: heading
                    anchors.left: parent.left
                    anchors.right: whenLabel.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.iconLabelSpacingCompact
                    Symbol {
                        objectName: "pickerRowSymbol"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: name.length > 0
                        name: row.symbol.length > 0 ? row.symbol : row.current ? "checkmark" : ""
                        size: row.symbol.length > 0 ? Theme.pickerSymbolSize : Theme.pickerSymbolSize - 0.5
                        weight: row.symbol.length > 0 ? Font.DemiBold : Font.Bold
                        color: row.titleInk
                    }
                    PlainLabel {
                        objectName: "pickerRowTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, heading.width - x)
                        text: row.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: Theme.fontFootnote
                        font.weight: Font.DemiBold
                        color: row.titleInk
                    }
                }
                PlainLabel {
                    id: whenLabel
                    objectName: "pickerRowWhen"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.when
                    font.pixelSize: Theme.fontMicro
                    color: Theme.chatInkTertiary
                }
            }
            PlainLabel {
                objectName: "pickerRowIdentifier"
                visible: row.identifier.length > 0
                width: parent.width
                text: row.identifier
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.fontMicro
                font.family: "monospace"
                color: Theme.chatInkTertiary
            }
        }

        HoverHandler { id: hover }
        TapHandler { onTapped: row.activated() }
        HelpTip {
            visible: row.hovering && row.tooltip.length > 0
            text: row.tooltip
        }
    }
}
