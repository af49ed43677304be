import QtQuick
import Quillmere.UI

// One block of an agent's turn, drawn by the view of its kind: a reply's Markdown, a
// thinking row, a tool call's card, a permission card or a plan. A sub-agent block shows
// nothing here: the roster above the transcript lists the sub-agents.
Item {
    id: block

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string query
    required property string key
    required property string kind
    required property bool streaming
    required property bool selected
    required property var permission
    required property var view

    objectName: "agentChatBlock-" + key
    visible: kind !== "subagents"
    implicitHeight: visible ? look.implicitHeight : 0

    Loader {
        id: look
        width: parent.width
        sourceComponent: block.kind === "text" ? markdown
                       : block.kind === "thinking" ? thinking
                       : block.kind === "toolCall" ? toolCall
                       : block.kind === "permission" ? permissionCard
                       : block.kind === "plan" ? plan
                       : null
    }

    // The views read the block's ids from inside their components: the tools see such ids
    // only in a file that binds its components, which this view, a delegate, cannot be.
    // qmllint disable unqualified
    Component {
        id: markdown
        AgentMarkdownView {
            transcript: block.transcript
            messageID: block.messageID
            blockID: block.key
            document: block.view.document ?? null
            query: block.query
            emphasized: block.selected
            tint: block.transcript?.agentTint ?? "transparent"
        }
    }
    Component {
        id: thinking
        AgentThinkingRow {
            transcript: block.transcript
            messageID: block.messageID
            blockID: block.key
            view: block.view
            query: block.query
            emphasized: block.selected
        }
    }
    Component {
        id: toolCall
        AgentToolCallCard {
            transcript: block.transcript
            messageID: block.messageID
            blockID: block.key
            view: block.view
            query: block.query
            emphasized: block.selected
        }
    }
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
    Component {
        id: plan
        AgentPlanChecklist {
            view: block.view
            query: block.query
            emphasized: block.selected
        }
    }
    // qmllint enable unqualified
}
