import QtQuick
import Quillmere.UI

// Transcript text as the agent or the user wrote it: plain, selectable, never markup;
// the search query is marked on it by character formats.
TextEdit {
    id: edit

    property string query
    property bool emphasized: false

    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: Theme.chatInk
    selectionColor: Theme.textSelection
    font.pixelSize: Theme.fontBody

    AgentChatHighlighter {
        objectName: "agentChatHighlighter"
        document: edit.textDocument
        query: edit.query
        emphasized: edit.emphasized
        matchColor: Theme.chatSearchMatch
        selectedMatchColor: Theme.chatSearchSelectedMatch
        matchTextColor: Theme.chatSearchMatchText
    }
}
