pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The unified diff of a tool call: one monospaced row per line, added lines green and
// removed ones red behind a uniform marker column, headers and context dim; rows never
// wrap and scroll sideways together. A footer toggles the lines past the first ones,
// offers more characters once all lines are in view, and copies the whole diff.
Item {
    id: diffView

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string blockID
    // The diff values of the card (see AgentToolCallCardValues::diffValues).
    required property var view
    property string query

    objectName: "agentDiffView"
    implicitHeight: stack.implicitHeight + 6

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Theme.faded(Theme.shadow, 0.3)
        border.width: 1
        border.color: Theme.chatLine
    }

    Column {
        id: stack
        y: 3
        width: parent.width

        Flickable {
            id: lines
            objectName: "agentDiffLines"
            width: parent.width
            height: rows.implicitHeight
            contentWidth: Math.max(width, rows.implicitWidth)
            contentHeight: rows.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: rows
                width: lines.contentWidth
                Repeater {
                    model: diffView.view.rows ?? []
                    delegate: Rectangle {
                        id: row
                        required property var modelData
                        width: rows.width
                        implicitWidth: rowText.implicitWidth + 18
                        height: rowText.implicitHeight
                        color: modelData.tint.length > 0 ? Theme[modelData.tint] : "transparent"
                        AgentChatPlainText {
                            id: rowText
                            objectName: "agentDiffRow"
                            x: 9
                            wrapMode: TextEdit.NoWrap
                            text: row.modelData.text
                            query: diffView.query
                            emphasized: diffView.view.emphasized === true
                            font.family: "monospace"
                            font.pixelSize: Theme.fontCaption
                            color: Theme[row.modelData.colour]
                        }
                    }
                }
            }
        }

        Row {
            x: 9
            height: implicitHeight + 8
            spacing: 7
            PlainLabel {
                objectName: "agentDiffLineToggle"
                anchors.verticalCenter: parent.verticalCenter
                visible: text.length > 0
                text: diffView.view.lineToggle ?? ""
                font.pixelSize: Theme.fontCaption
                font.weight: Font.DemiBold
                color: Theme.chatInkSecondary
                Accessible.role: Accessible.Button
                Accessible.name: text
                TapHandler { onTapped: diffView.transcript.toggleDiff(diffView.messageID, diffView.blockID) }
            }
            AgentChatShowMoreButton {
                objectName: "agentDiffShowMore"
                anchors.verticalCenter: parent.verticalCenter
                visible: (diffView.view.remaining ?? 0) > 0
                label: diffView.view.showMoreLabel ?? ""
                onPressed: diffView.transcript.showMoreDiff(diffView.messageID, diffView.blockID)
            }
            AgentChatCopyButton {
                objectName: "agentDiffCopy"
                anchors.verticalCenter: parent.verticalCenter
                transcript: diffView.transcript
                key: diffView.messageID + "|" + diffView.blockID + "|diff"
                text: diffView.view.fullText ?? ""
                label: qsTr("Copy diff")
            }
        }
    }
}
