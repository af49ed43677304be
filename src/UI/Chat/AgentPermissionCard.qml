pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// One permission request of the agent inside its turn. While it is pending: who wants to
// do what, the exact command or path, whole, in a box of its own with "Copy request", the
// description and one button per answer, in a card of the agent's colour whose border
// pulses (held still under reduced motion). Once answered: one quiet line saying how,
// when and for what. A press hands the request as drawn to the transcript, which lets the
// session decide; the card changes only when the transcript does.
Item {
    id: card

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    // The block row's permission values (see AgentChatTranscriptViewModel).
    required property var permission
    property string query
    property bool emphasized: false

    readonly property color tint: transcript?.agentTint ?? "transparent"
    readonly property bool resolved: permission.resolved === true

    objectName: "agentPermission-" + (permission.requestID ?? "")
    implicitHeight: resolved ? receipt.height : pending.height

    Item {
        id: pending
        objectName: "agentPermissionPending"
        // Whether its border pulses now.
        readonly property bool pulsing: pulseBeat.running
        visible: !card.resolved
        width: parent.width
        height: stack.implicitHeight + 20
        Accessible.role: Accessible.Grouping
        Accessible.name: card.permission.accessibleLabel ?? ""

        // The glow reaches 2 past the card on every side.
        Rectangle {
            id: glow
            anchors.fill: parent
            anchors.margins: -2
            radius: 14
            color: "transparent"
            border.width: 4
            border.color: Theme.faded(card.tint, 0.05)
            opacity: pulse.phase
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.faded(card.tint, 0.08)
        }
        Rectangle {
            id: border
            objectName: "agentPermissionBorder"
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Theme.faded(card.tint, 0.6 - 0.35 * pulse.phase)
        }
        // 0 at rest, 1 at the far end of a swing: the border fades from 0.6 to 0.25 and
        // the glow rises from 0 to 0.05, 1.1 s each way eased in and out, for as long as the
        // card waits, on the beat every motion on screen shares.
        QtObject {
            id: pulse
            readonly property real phase: {
                if (!pulseBeat.running)
                    return 0
                const t = pulseBeat.elapsed % 2200
                const q = (t % 1100) / 1100
                const eased = q < 0.5 ? 2 * q * q : 1 - 2 * (1 - q) * (1 - q)
                return t < 1100 ? eased : 1 - eased
            }
        }
        MotionBeat {
            id: pulseBeat
            running: pending.visible && pending.Window.active && !Env.reduceMotion
        }

        Column {
            id: stack
            x: 12
            y: 10
            width: parent.width - 24
            spacing: 0

            Row {
                width: parent.width
                spacing: 7
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "lock.fill"
                    size: 11
                    weight: Font.DemiBold
                    color: card.tint
                }
                AgentChatPlainText {
                    objectName: "agentPermissionHeader"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 18
                    text: card.permission.header ?? ""
                    query: card.query
                    emphasized: card.emphasized
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.Bold
                }
            }

            Item {
                visible: (card.permission.detail ?? "").length > 0
                width: parent.width
                height: visible ? detailBox.height + 13 + copy.implicitHeight : 0
                Rectangle {
                    id: detailBox
                    y: 7
                    width: parent.width
                    // At most sixteen lines high.
                    height: Math.min(detailText.implicitHeight, detailLines.lineSpacing * 16) + 12
                    radius: 7
                    color: Theme.faded(Theme.shadow, 0.4)
                    FontMetrics {
                        id: detailLines
                        font: detailText.font
                    }
                    // Every line and character of the request is what Allow approves: lines wrap so
                    // nothing sits past the right edge, and a tall request scrolls, its bar showing.
                    Flickable {
                        id: detailScroll
                        objectName: "agentPermissionDetailScroll"
                        anchors.fill: parent
                        anchors.topMargin: 6
                        anchors.bottomMargin: 6
                        contentWidth: width
                        contentHeight: detailText.implicitHeight
                        flickableDirection: Flickable.VerticalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        clip: true
                        ScrollBar.vertical: ScrollBar {
                            objectName: "agentPermissionDetailScrollBar"
                            policy: detailScroll.contentHeight > detailScroll.height ? ScrollBar.AlwaysOn
                                                                                     : ScrollBar.AlwaysOff
                        }
                        AgentChatPlainText {
                            id: detailText
                            objectName: "agentPermissionDetail"
                            x: 9
                            width: detailScroll.width - 18
                            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                            text: card.permission.detail ?? ""
                            query: card.query
                            emphasized: card.emphasized
                            font.family: "monospace"
                            font.pixelSize: Theme.fontFootnote
                        }
                    }
                }
                AgentChatCopyButton {
                    id: copy
                    objectName: "agentPermissionCopy"
                    y: detailBox.y + detailBox.height + 6
                    transcript: card.transcript
                    key: card.messageID + "|" + (card.permission.requestID ?? "")
                    text: card.permission.detail ?? ""
                    label: qsTr("Copy request")
                }
            }

            AgentChatPlainText {
                objectName: "agentPermissionDescription"
                visible: (card.permission.description ?? "").length > 0
                width: parent.width
                height: visible ? implicitHeight : 0
                text: card.permission.description ?? ""
                query: card.query
                emphasized: card.emphasized
                color: Theme.chatInkSecondary
                font.pixelSize: Theme.fontFootnote
            }

            Item {
                width: parent.width
                height: options.implicitHeight + 9
                Row {
                    id: options
                    y: 9
                    spacing: 6
                    Repeater {
                        model: card.permission.options ?? []
                        delegate: AgentPermissionButton {
                            required property var modelData
                            label: modelData.label
                            kind: modelData.kind
                            tint: card.tint
                            onPressed: card.transcript.respond(card.messageID, card.permission.requestID ?? "",
                                                               modelData.id)
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: receipt
        objectName: "agentPermissionReceipt"
        // The whole line, as it reads.
        readonly property string line: card.permission.receipt ?? ""
        visible: card.resolved
        width: parent.width
        height: receiptRow.implicitHeight + 12
        radius: 12
        color: Theme.faded(Theme.chatWhite, 0.04)
        border.width: 1
        border.color: Theme.chatLine
        Row {
            id: receiptRow
            x: 12
            y: 6
            width: parent.width - 24
            spacing: 7
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.fill"
                size: 11
                weight: Font.DemiBold
                color: Theme.chatInkTertiary
            }
            // The answer and time in the card's face, what was asked for in monospace;
            // one line, cut in the middle when it is too long.
            Row {
                id: receiptLine
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 18
                PlainLabel {
                    id: receiptPrefix
                    objectName: "agentPermissionReceiptPrefix"
                    text: card.permission.receiptPrefix ?? ""
                    width: Math.min(implicitWidth, receiptLine.width)
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.DemiBold
                    color: Theme.chatInkSecondary
                }
                PlainLabel {
                    objectName: "agentPermissionReceiptSubject"
                    text: card.permission.receiptSubject ?? ""
                    width: Math.max(0, receiptLine.width - receiptPrefix.width)
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: "monospace"
                    font.pixelSize: Theme.fontFootnote
                    color: Theme.chatInkSecondary
                }
            }
        }
    }
}
