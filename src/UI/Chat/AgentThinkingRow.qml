import QtQuick
import Quillmere.UI

// One thinking block of an agent's turn: a header naming how long it took (a live clock
// while it runs) and, open, the text in a quoted column with "Copy thinking" and, for a
// long text, show-more. It opens by itself while streaming and for a search match in it;
// the transcript works out every value. The live clock beats only while this header shows.
Item {
    id: view

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string blockID
    required property var view
    property string query
    property bool emphasized: false

    readonly property bool isOpen: view.view.isOpen === true
    readonly property string clockKey: messageID + "|" + blockID + "|clock"
    // Only in the active window, as the activity strip's clock.
    readonly property bool clockShown: view.view.live === true && visible && Window.active

    implicitHeight: column.implicitHeight

    onClockShownChanged: transcript?.setClockShown(clockKey, clockShown)
    Component.onCompleted: if (clockShown) transcript.setClockShown(clockKey, true)
    Component.onDestruction: transcript?.setClockShown(clockKey, false)

    Column {
        id: column
        width: parent.width
        spacing: 0

        Item {
            id: header
            objectName: "agentThinkingHeader"
            width: headerRow.implicitWidth
            height: headerRow.implicitHeight + 4
            readonly property color ink: hover.hovered ? Theme.chatInkSecondary : Theme.chatInkTertiary

            Row {
                id: headerRow
                y: 2
                spacing: 6
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    size: 9
                    weight: Font.Bold
                    color: header.ink
                    rotation: view.isOpen ? 90 : 0
                    Behavior on rotation {
                        enabled: !Env.reduceMotion
                        NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
                    }
                }
                PlainLabel {
                    objectName: "agentThinkingLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.view.label ?? ""
                    color: header.ink
                    font.pixelSize: Theme.fontFootnote
                }
            }
            HoverHandler { id: hover }
            TapHandler { onTapped: view.transcript.toggleBlock(view.messageID, view.blockID) }
        }

        Item {
            id: body
            objectName: "agentThinkingBody"
            visible: view.isOpen
            width: Math.min(parent.width, 460)
            height: visible ? quote.implicitHeight + 8 : 0

            Rectangle {
                x: 15
                y: 6
                width: 2
                height: quote.implicitHeight
                color: Theme.chatLineStrong
            }
            Column {
                id: quote
                x: 27
                y: 6
                width: Math.max(0, body.width - 27)
                spacing: 5
                AgentChatPlainText {
                    objectName: "agentThinkingText"
                    width: parent.width
                    text: view.view.text ?? ""
                    query: view.query
                    emphasized: view.emphasized
                    color: Theme.chatInkTertiary
                    font.pixelSize: Theme.fontFootnote
                    font.italic: true
                }
                Row {
                    objectName: "agentThinkingFooter"
                    visible: view.view.showsFooter === true
                    spacing: 7
                    AgentChatShowMoreButton {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: view.view.showsMore === true
                        label: view.view.showMoreLabel ?? ""
                        onPressed: view.transcript.showMoreBlock(view.messageID, view.blockID)
                    }
                    AgentChatCopyButton {
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "agentThinkingCopy"
                        transcript: view.transcript
                        key: view.messageID + "|" + view.blockID + "|thinking"
                        text: view.view.copyText ?? ""
                        label: view.view.copyLabel ?? ""
                    }
                }
            }
        }
    }
}
