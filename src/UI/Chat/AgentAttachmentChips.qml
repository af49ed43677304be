import QtQuick
import Quillmere.UI

// A message's attachments as capsules, each with its name and delivery state; read-only
// here (the composer adds a remove button of its own).
Row {
    id: chips

    property var attachments: []

    spacing: 6

    Repeater {
        model: chips.attachments
        delegate: Item {
            id: chip
            required property var modelData
            readonly property color tint: modelData.state === "failed" ? Theme.chatBad
                                        : modelData.state === "queued" ? Theme.chatBusy : Theme.chatOk
            readonly property string caption: modelData.state === "failed" ? qsTr("failed")
                                            : modelData.state === "queued" ? qsTr("queued") : qsTr("attached")
            objectName: "agentAttachmentChip"
            implicitWidth: content.implicitWidth + 15
            implicitHeight: 22

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Theme.faded(chip.tint, 0.1)
                border.width: 1
                border.color: Theme.faded(chip.tint, 0.45)
            }
            Row {
                id: content
                x: 7
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: chip.modelData.state === "failed" ? "exclamationmark.triangle"
                        : chip.modelData.state === "queued" ? "clock" : "paperclip"
                    size: 9
                    weight: Font.DemiBold
                    color: chip.tint
                }
                PlainLabel {
                    width: Math.min(implicitWidth, 160)
                    text: chip.modelData.name
                    elide: Text.ElideMiddle
                    font.pixelSize: Theme.fontCaption
                    font.weight: Font.DemiBold
                    color: chip.tint
                }
                PlainLabel {
                    text: chip.caption
                    opacity: 0.8
                    font.pixelSize: Theme.fontCaption
                    font.weight: Font.Medium
                    color: chip.tint
                }
            }
            HoverHandler { id: chipHover }
            HelpTip {
                visible: chipHover.hovered
                text: chip.modelData.name + " — " + chip.caption
            }
        }
    }
}
