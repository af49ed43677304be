import QtQuick
import Quillmere.UI

// One message of the transcript: the user's bubble, the agent's turn or a system note,
// framed orange while it holds the selected search match. Everything it shows comes from
// its row of the transcript's message model.
Item {
    id: row

    required property AgentChatTranscriptViewModel transcript
    required property string key
    required property string role
    required property string text
    required property string fullText
    required property int remaining
    required property string showMoreLabel
    required property var attachments
    required property var blocks
    required property string blockPagerLabel
    required property bool showsBlockPager
    required property bool canShowEarlierBlocks
    required property bool canShowNewerBlocks
    required property bool showsCaret
    required property bool isWarning
    required property string accessibleLabel
    required property bool selected
    // Guarded: a row being removed may outlive its transcript for a moment.
    readonly property string query: transcript?.search.resultsQuery ?? ""
    readonly property color agentTint: transcript?.agentTint ?? "transparent"

    objectName: "agentChatMessage-" + key
    implicitHeight: look.implicitHeight

    Rectangle {
        objectName: "agentChatSelectionFrame"
        anchors.fill: parent
        radius: 12
        color: row.selected ? Theme.faded(Theme.chatSearchSelection, 0.07) : "transparent"
        border.width: 1.5
        border.color: row.selected ? Theme.faded(Theme.chatSearchSelection, 0.72) : "transparent"
        visible: row.selected
    }

    Loader {
        id: look
        width: parent.width
        sourceComponent: row.role === "user" ? userBubble : row.role === "assistant" ? assistantTurn : systemNote
    }

    // The looks read the row's ids from inside their components: the tools see such ids
    // only in a file that binds its components, which this Qt does not offer yet.
    // qmllint disable unqualified
    Component {
        id: userBubble
        Item {
            implicitHeight: bubble.height
            Accessible.role: Accessible.StaticText
            Accessible.name: row.accessibleLabel
            Item {
                id: bubble
                objectName: "agentChatUserBubble"
                anchors.right: parent.right
                width: Math.min((row.transcript?.bubbleMaxWidth ?? 0) > 0 ? row.transcript.bubbleMaxWidth : parent.width,
                                Math.max(content.implicitWidth, 120) + 24)
                height: content.implicitHeight + 16
                AgentChatBubbleShape {
                    anchors.fill: parent
                    fill: Theme.faded(row.agentTint, 0.14)
                    outline: Theme.faded(row.agentTint, 0.32)
                }
                Column {
                    id: content
                    x: 12
                    y: 8
                    width: bubble.width - 24
                    spacing: 7
                    AgentChatPlainText {
                        objectName: "agentChatPrompt"
                        width: parent.width
                        visible: row.fullText.length > 0
                        text: row.text
                        query: row.query
                        emphasized: row.selected
                    }
                    AgentAttachmentChips {
                        visible: row.attachments.length > 0
                        attachments: row.attachments
                    }
                    Item {
                        visible: row.fullText.length > 0
                        width: parent.width
                        height: copy.implicitHeight
                        AgentChatShowMoreButton {
                            visible: row.remaining > 0
                            label: row.showMoreLabel
                            onPressed: row.transcript.showMorePrompt(row.key)
                        }
                        AgentChatCopyButton {
                            id: copy
                            objectName: "agentChatCopyPrompt"
                            anchors.right: parent.right
                            transcript: row.transcript
                            key: row.key
                            text: row.fullText
                            label: qsTr("Copy prompt")
                        }
                    }
                }
            }
        }
    }

    Component {
        id: assistantTurn
        Item {
            implicitHeight: Math.max(avatar.height + 1, column.implicitHeight)
            Accessible.name: row.accessibleLabel
            AgentChatAvatar {
                id: avatar
                y: 1
                size: 20
                symbol: row.transcript?.agentSymbol ?? ""
                tint: row.transcript?.agentTint ?? "transparent"
            }
            Column {
                id: column
                x: 30
                width: parent.width - 30
                spacing: 8
                AgentChatHistoryPager {
                    objectName: "agentChatBlockPager"
                    visible: row.showsBlockPager
                    width: parent.width
                    label: row.blockPagerLabel
                    canShowEarlier: row.canShowEarlierBlocks
                    canShowNewer: row.canShowNewerBlocks
                    onShowEarlier: row.transcript.showEarlierBlocks(row.key)
                    onShowNewer: row.transcript.showNewerBlocks(row.key)
                    onShowLatest: row.transcript.showLatestBlocks(row.key)
                }
                Repeater {
                    model: row.blocks
                    delegate: AgentChatBlockView {
                        width: column.width
                        transcript: row.transcript
                        messageID: row.key
                        query: row.query
                    }
                }
                AgentStreamingCaret {
                    visible: row.showsCaret
                    tint: row.transcript?.agentTint ?? "transparent"
                }
            }
        }
    }

    Component {
        id: systemNote
        Item {
            implicitHeight: row.isWarning ? warning.height : divider.implicitHeight
            AgentChatDivider {
                id: divider
                visible: !row.isWarning
                width: parent.width
                text: row.text
                tone: Theme.chatInkFaint
            }
            Rectangle {
                id: warning
                visible: row.isWarning
                width: parent.width
                height: warningText.implicitHeight + 12
                radius: 9
                color: Theme.faded(Theme.chatBad, 0.08)
                border.width: 1
                border.color: Theme.faded(Theme.chatBad, 0.3)
                Symbol {
                    id: warningSign
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "exclamationmark.triangle"
                    size: 10.5
                    weight: Font.DemiBold
                    color: Theme.chatBadText
                }
                AgentChatPlainText {
                    id: warningText
                    objectName: "agentChatWarning"
                    x: warningSign.x + warningSign.width + 7
                    y: 6
                    width: parent.width - x - 10
                    text: row.text
                    query: row.query
                    emphasized: row.selected
                    color: Theme.chatBadText
                    font.pixelSize: Theme.fontFootnote
                }
            }
        }
    }
    // qmllint enable unqualified
}
