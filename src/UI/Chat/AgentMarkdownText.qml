import QtQuick
import Quillmere.UI

// One text of a reply's Markdown. Its rich text is built by the reply's document, which
// escapes every word of the agent's and writes only its own few tags: the one view that
// draws rich text. A link opens only through the document, which opens http and https
// alone; hovering one shows its target.
TextEdit {
    id: edit

    required property AgentMarkdownDocument document
    property string query
    property bool emphasized: false

    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    color: Theme.chatInk
    selectionColor: Theme.textSelection
    font.pixelSize: Theme.fontBody
    onLinkActivated: link => edit.document?.openLink(link)

    HoverHandler {
        cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
    HelpTip {
        objectName: "agentMarkdownLinkTip"
        visible: edit.hoveredLink.length > 0
        text: edit.hoveredLink
    }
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
