import QtQuick
import Quillmere.UI

// The "Chats" popover's content: the latest conversation, the one open in the card and
// the agent's saved conversations of the folder, with a search through its whole history.
// Made afresh each time the popover opens; it never closes itself.
Item {
    id: picker

    property CanvasViewModel canvas: null
    // The agent's raw value ("codex").
    property string agent
    property string directory
    // The conversation open in the card; "" while none is known.
    property string currentConversationID
    property string currentConversationTitle

    signal latestChosen()
    // A listed conversation, checked just now to be free to resume.
    signal conversationChosen(string conversationID, string title)

    objectName: "conversationPicker"
    implicitWidth: 320
    implicitHeight: 120
}
