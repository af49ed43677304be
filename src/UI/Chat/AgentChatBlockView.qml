import QtQuick
import Quillmere.UI

// One block of an agent's turn. Text shows plainly in its character window with
// show-more and "Copy response"; a permission request shows its card; thinking, tool
// calls and plans show as one plain line each until their own views are drawn. A
// sub-agent block shows nothing here.
Item {
    id: block

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string query
    required property string key
    required property string kind
    required property string text
    required property string fullText
    required property int remaining
    required property string showMoreLabel
    required property bool streaming
    required property bool selected
    required property var permission

    objectName: "agentChatBlock-" + key
    visible: kind !== "subagents"
    implicitHeight: visible ? content.implicitHeight : 0

    Column {
        id: content
        width: parent.width
        spacing: 6
        // Made only for a permission block: most blocks are text.
        Loader {
            active: block.kind === "permission"
            visible: active
            width: parent.width
            sourceComponent: permissionCard
        }
        Row {
            visible: block.kind !== "permission"
            width: parent.width
            spacing: 2
            AgentChatPlainText {
                objectName: "agentChatBlockText"
                width: parent.width - (caret.visible ? caret.width + 2 : 0)
                text: block.text
                query: block.query
                emphasized: block.selected
                color: block.kind === "text" ? Theme.chatInk : Theme.chatInkSecondary
                font.pixelSize: block.kind === "text" ? Theme.fontBody : Theme.fontFootnote
            }
            AgentStreamingCaret {
                id: caret
                visible: block.streaming && block.kind === "text"
                tint: block.transcript?.agentTint ?? "transparent"
            }
        }
        Item {
            visible: block.kind === "text" && block.fullText.length > 0 && !block.streaming
            width: parent.width
            height: copy.implicitHeight
            AgentChatShowMoreButton {
                visible: block.remaining > 0
                label: block.showMoreLabel
                onPressed: block.transcript.showMoreBlock(block.messageID, block.key)
            }
            AgentChatCopyButton {
                id: copy
                objectName: "agentChatCopyResponse"
                anchors.right: parent.right
                transcript: block.transcript
                key: block.messageID + "|" + block.key
                text: block.fullText
                label: qsTr("Copy response")
            }
        }
    }

    // The card reads the block's ids from inside its component: the tools see such ids
    // only in a file that binds its components, which this view, a delegate, cannot be.
    // qmllint disable unqualified
    Component {
        id: permissionCard
        AgentPermissionCard {
            transcript: block.transcript
            messageID: block.messageID
            permission: block.permission
            query: block.query
            emphasized: block.selected
        }
    }
    // qmllint enable unqualified
}
