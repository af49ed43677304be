import QtQuick
import Quillmere.UI

// One event in the inbox: the unread dot, the kind's symbol, the title with how long
// ago it happened, and two lines of detail; a cross shows on hover. A click goes to
// the agent; the cross removes the event and leaves the inbox open.
Item {
    id: row

    required property var attention
    required property string eventId
    required property string kind
    required property string kindSymbol
    required property string title
    required property string detail
    required property bool isRead
    required property string relativeTime
    required property string accessibleDescription

    readonly property bool hovering: area.containsMouse || cross.containsMouse
    readonly property color kindColor: Theme.attentionKindColor(row.kind)

    objectName: "attentionRow"
    implicitHeight: content.implicitHeight + 2 * 7

    Accessible.role: Accessible.Button
    Accessible.name: row.accessibleDescription
    Accessible.onPressAction: row.attention.open(row.eventId)

    Rectangle {
        anchors.fill: parent
        color: Theme.attentionRowHover
        visible: row.hovering
    }
    MouseArea {
        id: area
        objectName: "attentionRowArea"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.attention.open(row.eventId)
    }

    Row {
        id: content

        readonly property real textRoom: row.width - 2 * 14 - 6 - glyph.width - crossBox.width - 3 * spacing

        x: 14
        y: 7
        spacing: 8

        Rectangle {
            objectName: "attentionUnreadDot"
            y: 5
            width: 6
            height: 6
            radius: 3
            // Read, the dot keeps its place.
            color: row.isRead ? "transparent" : row.kindColor
        }
        Symbol {
            id: glyph
            objectName: "attentionRowKindSymbol"
            y: 2
            name: row.kindSymbol
            size: 11
            weight: Font.DemiBold
            color: row.kindColor
        }
        Column {
            width: content.textRoom
            spacing: Theme.lineSpacingTight

            Item {
                width: parent.width
                height: Math.max(titleLabel.implicitHeight, time.implicitHeight)

                PlainLabel {
                    id: titleLabel
                    objectName: "attentionRowTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    // The time stays whole; the title gives way.
                    width: Math.min(implicitWidth, parent.width - time.implicitWidth - 4)
                    text: row.title
                    color: row.isRead ? Theme.attentionRowReadTitle : Theme.attentionTitle
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                PlainLabel {
                    id: time
                    objectName: "attentionRowTime"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.relativeTime
                    color: Theme.attentionRowTime
                    font.pixelSize: Theme.fontMicro
                }
            }
            PlainLabel {
                objectName: "attentionRowDetail"
                width: parent.width
                text: row.detail
                color: Theme.attentionRowDetail
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Item {
            id: crossBox
            objectName: "attentionRowDismiss"
            y: 3
            width: 14
            height: 14
            Accessible.ignored: true

            Symbol {
                anchors.centerIn: parent
                name: "xmark"
                size: 9
                weight: Font.Bold
                color: row.hovering ? Theme.attentionDismissCross : "transparent"
            }
            MouseArea {
                id: cross
                anchors.fill: parent
                hoverEnabled: true
                onClicked: row.attention.dismiss(row.eventId)
            }
        }
    }
}
