pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// A reply's text: its document's segments, then show-more and "Copy response".
Item {
    id: view

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string blockID
    required property AgentMarkdownDocument document
    property string query
    property bool emphasized: false
    property color tint

    implicitHeight: content.implicitHeight

    Column {
        id: content
        width: parent.width
        spacing: 12
        Repeater {
            model: view.document ? view.document.segments : null
            delegate: Item {
                id: segment
                required property string text
                width: content.width
                implicitHeight: paragraph.implicitHeight
                height: implicitHeight
                AgentChatPlainText {
                    id: paragraph
                    objectName: "agentChatBlockText"
                    width: parent.width
                    text: segment.text
                    query: view.query
                    emphasized: view.emphasized
                }
            }
        }
        AgentStreamingCaret {
            visible: (view.document?.streaming ?? false) && (view.document?.segments.count ?? 0) === 0
            tint: view.tint
        }
        Item {
            visible: (view.document?.fullText.length ?? 0) > 0 && !(view.document?.streaming ?? false)
            width: parent.width
            height: copy.implicitHeight
            AgentChatShowMoreButton {
                visible: (view.document?.remaining ?? 0) > 0
                label: view.document?.showMoreLabel ?? ""
                onPressed: view.transcript.showMoreBlock(view.messageID, view.blockID)
            }
            AgentChatCopyButton {
                id: copy
                objectName: "agentChatCopyResponse"
                anchors.right: parent.right
                transcript: view.transcript
                key: view.messageID + "|" + view.blockID
                text: view.document?.fullText ?? ""
                label: qsTr("Copy response")
            }
        }
    }
}
