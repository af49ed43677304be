import QtQuick
import Quillmere.UI

// Below the last message once the agent exited: the end of the session and a way to a
// new chat.
Column {
    id: ended

    required property AgentChatTranscriptViewModel transcript

    objectName: "agentChatEnded"
    topPadding: 10
    bottomPadding: 4
    spacing: 8

    AgentChatDivider {
        width: ended.width
        text: qsTr("Session ended")
        tone: Theme.chatInkFaint
    }
    AgentChatAvatar {
        anchors.horizontalCenter: parent.horizontalCenter
        size: 30
        symbol: ended.transcript.agentSymbol
        tint: ended.transcript.agentTint
    }
    PlainLabel {
        objectName: "agentChatEndedLine"
        anchors.horizontalCenter: parent.horizontalCenter
        text: ended.transcript.endedLine
        font.pixelSize: Theme.fontFootnote
        font.weight: Font.DemiBold
        color: Theme.chatInkSecondary
    }
    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Start a new chat, or send a message to pick this one up again.")
        font.pixelSize: Theme.fontFootnote
        color: Theme.chatInkTertiary
    }
    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: newChat.implicitWidth
        height: newChat.implicitHeight + 2
        AgentStripPill {
            id: newChat
            objectName: "agentChatNewChat"
            y: 2
            symbol: "plus"
            title: qsTr("New chat")
            tinted: ended.transcript.agentTint
            TapHandler { onTapped: ended.transcript.startNewChat() }
        }
    }
}
