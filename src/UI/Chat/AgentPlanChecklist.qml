import QtQuick
import Quillmere.UI

// An agent's plan, drawn as its entries' texts until its own view is built.
Item {
    id: view

    required property var view
    property string query
    property bool emphasized: false

    implicitHeight: line.implicitHeight

    AgentChatPlainText {
        id: line
        objectName: "agentChatBlockText"
        width: parent.width
        text: (view.view.entries ?? []).join("\n")
        query: view.query
        emphasized: view.emphasized
        color: Theme.chatInkSecondary
        font.pixelSize: Theme.fontFootnote
    }
}
