import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// A coding-agent card in the "tui" presentation: the native chat in place of the agent's
// own terminal program. Until the card's chat exists it waits, asking the canvas once to
// start it; then the transcript fills the card.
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
        color: AgentChatTheme.transcriptGround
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
                font.pixelSize: 12
                color: AgentChatTheme.ink2
            }
            GlassButton {
                objectName: "agentChatShowTerminal"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Show terminal instead")
                onClicked: content.node.showTerminalInstead()
            }
        }
    }

    Column {
        anchors.fill: parent
        visible: content.node.chat !== null
        // Made afresh for each chat with the chat as a plain value: a binding would hand the
        // old view a null chat for the moment before it goes.
        Loader {
            id: transcript
            width: parent.width
            height: parent.height - composerSlot.height

            function reload() {
                if (content.node.chat)
                    setSource("AgentChatTranscriptView.qml", { transcript: content.node.chat })
                else
                    source = ""
            }
            Component.onCompleted: reload()
            Connections {
                target: content.node
                function onChatChanged() { transcript.reload() }
            }
        }
        // The question cards and the composer stand here.
        Item {
            id: composerSlot
            objectName: "agentChatComposerSlot"
            width: parent.width
            height: composerView.implicitHeight

            AgentComposerView {
                id: composerView
                width: parent.width
                controller: content.node.composer
            }
        }
    }
}
