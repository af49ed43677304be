import QtQuick
import Quillmere.UI

// The body of the sheet that picks the exact saved conversation of one agent in one
// folder: continue it, start a new chat instead, or cancel. It changes nothing itself.
Item {
    id: picker

    property CanvasViewModel canvas: null
    property string title
    property string subtitle
    // The agent's raw value ("codex").
    property string agent
    property string directory

    signal cancelled()
    // A listed conversation, checked just now to be free to resume.
    signal continued(string conversationID)
    signal newChatRequested()

    objectName: "recoveryConversationPicker"
    implicitWidth: 560
    implicitHeight: 480
}
