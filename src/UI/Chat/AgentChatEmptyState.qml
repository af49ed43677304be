import QtQuick
import Quillmere.UI

// What a chat without messages shows: the agent's badge and a greeting, or that the
// agent is still connecting or loading a saved conversation.
Column {
    id: emptyState

    required property AgentChatTranscriptViewModel transcript

    topPadding: 26
    spacing: 8

    AgentChatAvatar {
        anchors.horizontalCenter: parent.horizontalCenter
        size: 30
        symbol: emptyState.transcript.agentSymbol
        tint: emptyState.transcript.agentTint
    }
    PlainLabel {
        objectName: "agentChatEmptyTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, emptyState.width - 28)
        wrapMode: Text.Wrap
        text: emptyState.transcript.emptyTitle
        font.pixelSize: Theme.fontFootnote
        font.weight: Font.DemiBold
        color: Theme.chatInkSecondary
    }
    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, emptyState.width - 28)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        text: emptyState.transcript.emptySubtitle
        font.pixelSize: Theme.fontFootnote
        color: Theme.chatInkTertiary
    }
}
