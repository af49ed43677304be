import QtQuick
import Quillmere.UI

// Copies a whole transcript text and says "Copied" for a moment; the moment is kept by
// the transcript, under `key`, so a row that streams keeps it.
Item {
    id: button

    required property AgentChatTranscriptViewModel transcript
    required property string key
    property string text
    property string label
    readonly property bool copied: (transcript?.copiedKeys ?? []).indexOf(key) >= 0

    implicitWidth: row.implicitWidth + 14
    implicitHeight: row.implicitHeight + 6

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Theme.faded(Theme.chatWhite, hover.hovered ? 0.08 : 0.04)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: button.copied ? "checkmark" : "doc.on.doc"
            size: 9
            weight: Font.DemiBold
            color: caption.color
        }
        PlainLabel {
            id: caption
            objectName: "agentChatCopyCaption"
            text: button.copied ? qsTr("Copied") : button.label
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
            color: hover.hovered ? Theme.chatWhite : Theme.chatInkSecondary
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: button.transcript.copy(button.key, button.text) }
}
