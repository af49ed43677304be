import QtQuick
import Quillmere.UI

// Drawn as one plain line until its own view is built.
Item {
    id: view

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string blockID
    required property var view
    property string query
    property bool emphasized: false

    implicitHeight: line.implicitHeight

    AgentChatPlainText {
        id: line
        objectName: "agentChatBlockText"
        width: parent.width
        text: view.view.title ?? view.view.text ?? ""
        query: view.query
        emphasized: view.emphasized
        color: Theme.chatInkSecondary
        font.pixelSize: Theme.fontFootnote
    }
}
