import QtQuick
import Quillmere.UI

// A follow-up waiting behind the running turn: a bubble outlined in the busy colour with
// its place in the queue, its text in 8,000-character steps, and the buttons to copy it,
// send it now or take it back into the draft.
Item {
    id: followUp

    required property AgentChatTranscriptViewModel transcript
    required property string key
    required property string header
    required property string text
    required property string fullText
    required property int remaining
    required property string showMoreLabel
    required property var attachments
    required property string accessibleLabel

    objectName: "agentChatFollowUp-" + key
    implicitHeight: bubble.height
    Accessible.name: accessibleLabel

    Item {
        id: bubble
        anchors.right: parent.right
        width: Math.min(520, followUp.width)
        height: content.implicitHeight + 16
        AgentChatBubbleShape {
            anchors.fill: parent
            fill: Theme.faded(followUp.transcript.agentTint, 0.1)
            outline: Theme.faded(Theme.chatBusy, 0.55)
        }
        Column {
            id: content
            x: 12
            y: 8
            width: bubble.width - 24
            spacing: 7
            Row {
                spacing: 6
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "clock.arrow.circlepath"
                    size: 10
                    weight: Font.DemiBold
                    color: Theme.chatBusy
                }
                PlainLabel {
                    objectName: "agentChatFollowUpHeader"
                    text: followUp.header
                    font.pixelSize: Theme.fontCaption
                    font.weight: Font.DemiBold
                    color: Theme.chatBusy
                }
            }
            AgentChatPlainText {
                objectName: "agentChatFollowUpText"
                width: parent.width
                text: followUp.text
            }
            AgentAttachmentChips {
                visible: followUp.attachments.length > 0
                attachments: followUp.attachments
            }
            Item {
                width: parent.width
                height: actions.implicitHeight
                AgentChatShowMoreButton {
                    visible: followUp.remaining > 0
                    label: followUp.showMoreLabel
                    onPressed: followUp.transcript.showMoreFollowUp(followUp.key)
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    spacing: 7
                    AgentChatCopyButton {
                        transcript: followUp.transcript
                        key: followUp.key
                        text: followUp.fullText
                        label: qsTr("Copy follow-up")
                    }
                    PlainLabel {
                        id: sendNow
                        objectName: "agentChatSendNow"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Send now")
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.DemiBold
                        color: followUp.transcript.agentTint
                        enabled: followUp.transcript.canSteerQueuedFollowUp
                        opacity: enabled ? 1 : 0.45
                        HoverHandler { id: sendHover }
                        HelpTip {
                            visible: sendHover.hovered
                            text: followUp.transcript.sendNowHelp
                        }
                        TapHandler { onTapped: followUp.transcript.sendFollowUpNow(followUp.key) }
                    }
                    PlainLabel {
                        objectName: "agentChatRestoreToDraft"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Restore to draft")
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.DemiBold
                        color: Theme.chatBadText
                        TapHandler { onTapped: followUp.transcript.restoreFollowUpToDraft(followUp.key) }
                    }
                }
            }
        }
    }
}
