import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// A coding-agent card in the "tui" presentation: the native chat in place of the agent's
// own terminal program. Until the card's chat exists it waits, asking the canvas once to
// start it; then the chat view fills the card.
Item {
    id: content

    required property NodeViewModel node

    objectName: "agentTUIContent"
    readonly property bool waiting: node.chat === null

    // Asks once each time the waiting state shows, after the change that showed it. (The
    // tools take Qt.callLater for a property rather than the method it is.)
    onWaitingChanged: if (waiting) Qt.callLater(() => content.node.activateChat()) // qmllint disable type
    Component.onCompleted: if (waiting) Qt.callLater(() => content.node.activateChat()) // qmllint disable type

    Rectangle {
        objectName: "agentChatWaiting"
        anchors.fill: parent
        visible: content.waiting
        color: Theme.chatTranscriptGround
        Column {
            anchors.centerIn: parent
            spacing: 10
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: parent.visible
                width: 20
                height: 20
            }
            PlainLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Opening the native chat…")
                font.pixelSize: Theme.fontFootnote
                color: Theme.chatInkSecondary
            }
            GlassButton {
                objectName: "agentChatShowTerminal"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Show terminal instead")
                onClicked: content.node.showTerminalInstead()
            }
        }
    }

    AgentTUIChatView {
        anchors.fill: parent
        visible: !content.waiting
        node: content.node
    }
}
