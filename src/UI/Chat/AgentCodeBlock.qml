import QtQuick
import Quillmere.UI

// One fenced code block of a reply: its language and a copy button over the code, drawn
// verbatim in a monospaced font that never wraps and scrolls sideways instead.
Item {
    id: block

    required property AgentChatTranscriptViewModel transcript
    // The copy button's key in the transcript's "Copied" moments.
    required property string key
    // Upper case, "CODE" when the fence named none.
    property string language
    property string code
    property string query
    property bool emphasized: false

    implicitHeight: stack.implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.chatCodeBlockGround
        border.width: 1
        border.color: Theme.chatLine
    }
    Column {
        id: stack
        width: parent.width

        Rectangle {
            width: parent.width
            height: header.implicitHeight + 8
            // Only the top corners are rounded: the rule runs straight below.
            color: "transparent"
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: 9
                color: Theme.faded(Theme.chatWhite, 0.04)
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: parent.radius
                    color: parent.color
                }
            }
            Item {
                id: header
                anchors.fill: parent
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                anchors.leftMargin: 10
                anchors.rightMargin: 6
                implicitHeight: Math.max(label.implicitHeight, copy.implicitHeight)
                PlainLabel {
                    id: label
                    objectName: "agentCodeBlockLanguage"
                    anchors.verticalCenter: parent.verticalCenter
                    text: block.language
                    font.pixelSize: Theme.fontCaption
                    font.weight: Font.DemiBold
                    font.letterSpacing: 0.5
                    color: Theme.chatInkTertiary
                }
                AgentChatCopyButton {
                    id: copy
                    objectName: "agentCodeBlockCopy"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    transcript: block.transcript
                    key: block.key
                    text: block.code
                    label: qsTr("Copy")
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.chatLine
        }
        Flickable {
            objectName: "agentCodeBlockScroller"
            width: parent.width
            height: body.implicitHeight
            contentWidth: body.implicitWidth
            contentHeight: body.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            AgentChatPlainText {
                id: body
                objectName: "agentCodeBlockText"
                text: block.code
                query: block.query
                emphasized: block.emphasized
                wrapMode: TextEdit.NoWrap
                font.family: "monospace"
                font.pixelSize: Theme.fontFootnote
                color: Theme.faded(Theme.chatWhite, 0.88)
                topPadding: 9
                bottomPadding: 9
                leftPadding: 12
                rightPadding: 12
            }
        }
    }
}
