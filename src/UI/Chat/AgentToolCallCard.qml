pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// One tool call of an agent's turn: a header row with the kind's symbol and label, the
// call's title, a short statistic, its status and a chevron; opened, the detail, then the
// diff or the output, then the files it touched. Every value comes worked out from the
// transcript (AgentToolCallCardValues); a press goes back to it.
Item {
    id: card

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string blockID
    required property var view
    property string query
    property bool emphasized: false

    readonly property bool expanded: view.expanded === true
    readonly property string copyKey: messageID + "|" + blockID

    objectName: "agentToolCall-" + blockID
    implicitHeight: stack.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: view.title ?? ""

    // One line of agent text, cut in the middle when too long; while the query occurs in
    // it, drawn whole with the occurrences marked instead.
    component MarkedLine: Item {
        id: line
        property string text
        property string query
        property bool emphasized: false
        property font font
        property color color
        readonly property bool marked: highlighter.count > 0

        implicitWidth: marks.implicitWidth
        implicitHeight: marks.implicitHeight
        clip: marked

        PlainLabel {
            objectName: "agentToolCallLine"
            width: parent.width
            visible: !line.marked
            text: line.text
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: line.font
            color: line.color
        }
        TextEdit {
            id: marks
            visible: line.marked
            readOnly: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.NoWrap
            text: line.text
            font: line.font
            color: line.color
            AgentChatHighlighter {
                id: highlighter
                objectName: "agentChatHighlighter"
                document: marks.textDocument
                query: line.query
                emphasized: line.emphasized
                matchColor: Theme.chatSearchMatch
                selectedMatchColor: Theme.chatSearchSelectedMatch
                matchTextColor: Theme.chatSearchMatchText
            }
        }
    }

    Rectangle {
        objectName: "agentToolCallFrame"
        anchors.fill: parent
        radius: 10
        color: Theme.faded(Theme.chatWhite, 0.045)
        border.width: card.view.selected ? 1.5 : 1
        border.color: card.view.selected ? Theme.faded(Theme.chatSearchSelection, 0.8)
                                         : Theme.faded(Theme.chatWhite, 0.09)
    }

    Column {
        id: stack
        width: parent.width

        Item {
            id: header
            objectName: "agentToolCallHeader"
            width: parent.width
            height: headerRow.implicitHeight + 14
            Accessible.role: Accessible.Button
            Accessible.name: card.view.accessibleLabel ?? ""

            Row {
                id: headerRow
                x: 10
                y: 7
                width: parent.width - 20
                spacing: 8

                Rectangle {
                    id: tile
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    radius: 7
                    color: Theme.faded(Theme.chatWhite, 0.07)
                    Symbol {
                        objectName: "agentToolCallSymbol"
                        anchors.centerIn: parent
                        name: card.view.symbol ?? ""
                        size: 11
                        weight: Font.DemiBold
                        color: Theme.chatInkSecondary
                    }
                }

                Row {
                    id: titleGroup
                    anchors.verticalCenter: parent.verticalCenter
                    width: headerRow.width - tile.width - statusGroup.width - 2 * headerRow.spacing
                    spacing: 6
                    PlainLabel {
                        id: kindLabel
                        objectName: "agentToolCallKind"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: text.length > 0
                        text: card.view.kindLabel ?? ""
                        font.pixelSize: Theme.fontCaption
                        color: Theme.chatInkTertiary
                    }
                    MarkedLine {
                        id: title
                        objectName: "agentToolCallTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, Math.min(implicitWidth, titleGroup.width - (kindLabel.visible
                                        ? kindLabel.implicitWidth + titleGroup.spacing : 0)
                                        - (statistic.visible ? statistic.implicitWidth + titleGroup.spacing : 0)))
                        text: card.view.title ?? ""
                        query: card.query
                        emphasized: card.view.titleEmphasized === true
                        font.family: "monospace"
                        font.pixelSize: Theme.fontFootnote
                        color: Theme.chatInk
                    }
                    Row {
                        id: statistic
                        objectName: "agentToolCallStatistic"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: (card.view.statistic ?? []).length > 0
                        Repeater {
                            model: card.view.statistic ?? []
                            delegate: PlainLabel {
                                required property var modelData
                                objectName: "agentToolCallStatisticPiece"
                                text: modelData.text
                                font.family: "monospace"
                                font.pixelSize: Theme.fontCaption
                                color: Theme[modelData.colour]
                            }
                        }
                    }
                }

                Row {
                    id: statusGroup
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 5
                    AgentStatusDot {
                        objectName: "agentToolCallDot"
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme[card.view.dotColour ?? "chatOff"]
                        throbbing: card.view.throbbing === true
                        size: 7
                    }
                    PlainLabel {
                        objectName: "agentToolCallStatus"
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.view.statusText ?? ""
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.DemiBold
                        color: Theme[card.view.statusColour ?? "chatInkTertiary"]
                    }
                    Symbol {
                        objectName: "agentToolCallChevron"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.view.canExpand === true
                        name: "chevron.right"
                        size: 8.5
                        weight: Font.Bold
                        color: Theme.chatInkTertiary
                        rotation: card.expanded ? 90 : 0
                        Behavior on rotation {
                            enabled: !Env.reduceMotion
                            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
                        }
                    }
                }
            }
            HoverHandler { id: headerHover }
            HelpTip { visible: headerHover.hovered; text: card.view.tooltip ?? "" }
            TapHandler {
                onTapped: if (card.view.canExpand === true) card.transcript.toggleBlock(card.messageID, card.blockID)
            }
        }

        Item {
            objectName: "agentToolCallBody"
            width: parent.width
            visible: card.expanded
            height: visible ? bodyStack.implicitHeight + 8 : 0
            Column {
                id: bodyStack
                x: 10
                width: parent.width - 20
                spacing: 7

                AgentChatPlainText {
                    objectName: "agentToolCallDetail"
                    visible: text.length > 0
                    width: parent.width
                    text: card.view.detail ?? ""
                    query: card.query
                    emphasized: card.view.detailEmphasized === true
                    font.pixelSize: Theme.fontFootnote
                    color: Theme.chatInkTertiary
                }

                AgentDiffView {
                    visible: card.view.showsDiff === true
                    width: parent.width
                    transcript: card.transcript
                    messageID: card.messageID
                    blockID: card.blockID
                    view: card.view.diff ?? ({})
                    query: card.query
                }

                Rectangle {
                    objectName: "agentToolCallOutputBox"
                    visible: card.view.showsOutput === true
                    width: parent.width
                    height: visible ? output.implicitHeight + 14 : 0
                    radius: 7
                    color: Theme.faded(Theme.shadow, 0.4)
                    AgentChatPlainText {
                        id: output
                        objectName: "agentToolCallOutput"
                        x: 9
                        y: 7
                        width: parent.width - 18
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        text: card.view.output ?? ""
                        query: card.query
                        emphasized: card.view.outputEmphasized === true
                        font.family: "monospace"
                        font.pixelSize: Theme.fontCaption
                        color: Theme.chatInkSecondary
                    }
                }

                Row {
                    visible: card.view.showsOutput === true
                    spacing: 8
                    AgentChatShowMoreButton {
                        objectName: "agentToolCallOutputShowMore"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: (card.view.outputRemaining ?? 0) > 0
                        label: card.view.outputShowMoreLabel ?? ""
                        onPressed: card.transcript.showMoreBlock(card.messageID, card.blockID)
                    }
                    AgentChatCopyButton {
                        objectName: "agentToolCallCopyOutput"
                        anchors.verticalCenter: parent.verticalCenter
                        transcript: card.transcript
                        key: card.copyKey + "|output"
                        text: card.view.outputFull ?? ""
                        label: qsTr("Copy output")
                    }
                }

                Column {
                    visible: (card.view.locations ?? []).length > 0
                    width: parent.width
                    spacing: 3
                    Repeater {
                        model: card.view.locations ?? []
                        delegate: MarkedLine {
                            required property string modelData
                            objectName: "agentToolCallLocation"
                            width: Math.min(implicitWidth, bodyStack.width)
                            text: modelData
                            query: card.query
                            emphasized: card.view.locationsEmphasized === true
                            font.family: "monospace"
                            font.pixelSize: Theme.fontCaption
                            color: Theme.chatInkTertiary
                        }
                    }
                }
            }
        }
    }
}
