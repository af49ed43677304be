pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The sub-agents the chat's agent delegated work to: a header with the count summary
// (and a throbbing dot while any works) that opens the list of one row per sub-agent,
// with its status, model, task and latest message. A selected sub-agent search match
// opens it and draws the orange border. The roster works out every value.
Item {
    id: card

    required property AgentChatTranscriptViewModel transcript
    property string query

    readonly property AgentSubagentRoster roster: transcript.roster
    readonly property color tint: transcript?.agentTint ?? "transparent"

    objectName: "agentSubagentRoster"
    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping

    Rectangle {
        objectName: "agentSubagentRosterFrame"
        anchors.fill: parent
        radius: 10
        color: Theme.faded(Theme.chatWhite, 0.045)
        border.width: card.roster.selected ? 1.5 : 1
        border.color: card.roster.selected ? Theme.faded(Theme.chatSearchSelection, 0.8)
                                           : Theme.faded(Theme.chatWhite, 0.09)
    }

    Column {
        id: column
        width: parent.width

        Item {
            id: header
            objectName: "agentSubagentRosterHeader"
            width: parent.width
            height: headerRow.implicitHeight + 14
            Accessible.role: Accessible.Button
            Accessible.name: card.roster.headerAccessibleLabel

            Row {
                id: headerRow
                x: 10
                y: 7
                width: parent.width - 20
                spacing: 8
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    radius: 7
                    color: Theme.faded(card.tint, 0.12)
                    Symbol {
                        anchors.centerIn: parent
                        name: "person.2.fill"
                        size: Theme.fontCaption
                        weight: Font.DemiBold
                        color: card.tint
                    }
                }
                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Sub-agents")
                    color: Theme.chatInk
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.DemiBold
                }
                PlainLabel {
                    id: summary
                    objectName: "agentSubagentRosterSummary"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, headerRow.width - x - tail.width - headerRow.spacing)
                    elide: Text.ElideRight
                    text: card.roster.summary
                    color: Theme.chatInkTertiary
                    font.pixelSize: Theme.fontCaption
                }
                Row {
                    id: tail
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    AgentStatusDot {
                        objectName: "agentSubagentRosterDot"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.roster.activeCount > 0
                        color: Theme.chatBusy
                        throbbing: visible
                        size: 7
                    }
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"
                        size: 8.5
                        weight: Font.Bold
                        color: Theme.chatInkSecondary
                        rotation: card.roster.expanded ? 90 : 0
                        Behavior on rotation {
                            enabled: !Env.reduceMotion
                            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
                        }
                    }
                }
            }
            TapHandler { onTapped: card.roster.toggle() }
        }

        Column {
            objectName: "agentSubagentRosterList"
            visible: card.roster.expanded
            x: 10
            width: parent.width - 20
            bottomPadding: 6
            Repeater {
                model: card.roster.expanded ? card.roster.rows : null
                delegate: Column {
                    id: entry
                    required property int index
                    required property string key
                    required property string name
                    required property string statusLabel
                    required property string colorKey
                    required property bool throbbing
                    required property string modelName
                    required property bool showsModel
                    required property string task
                    required property bool showsTask
                    required property string message
                    required property bool showsMessage
                    required property string tooltip
                    required property string accessibleLabel
                    readonly property color statusColor: Theme[colorKey]

                    objectName: "agentSubagent-" + key
                    width: parent.width
                    Accessible.role: Accessible.StaticText
                    Accessible.name: accessibleLabel

                    Rectangle {
                        visible: entry.index > 0
                        width: parent.width
                        height: 1
                        color: Theme.chatLine
                    }
                    Row {
                        width: parent.width
                        topPadding: 7
                        bottomPadding: 7
                        spacing: 8
                        AgentStatusDot {
                            objectName: "agentSubagentDot"
                            y: 12
                            color: entry.statusColor
                            throbbing: entry.throbbing
                            size: 7
                        }
                        Column {
                            width: parent.width - 15
                            spacing: 3
                            Row {
                                spacing: 6
                                AgentChatPlainText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    objectName: "agentSubagentName"
                                    wrapMode: TextEdit.NoWrap
                                    text: entry.name
                                    query: card.query
                                    emphasized: card.roster.selected
                                    font.family: "monospace"
                                    font.pixelSize: Theme.fontFootnote
                                    font.weight: Font.DemiBold
                                }
                                PlainLabel {
                                    anchors.verticalCenter: parent.verticalCenter
                                    objectName: "agentSubagentStatus"
                                    text: entry.statusLabel
                                    color: entry.statusColor
                                    font.pixelSize: Theme.fontCaption
                                    font.weight: Font.DemiBold
                                }
                                PlainLabel {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: entry.showsModel
                                    text: entry.modelName
                                    color: Theme.chatInkFaint
                                    font.family: "monospace"
                                    font.pixelSize: Theme.fontMicro
                                }
                            }
                            AgentChatPlainText {
                                id: taskText
                                objectName: "agentSubagentTask"
                                visible: entry.showsTask
                                width: parent.width
                                height: visible ? Math.min(implicitHeight, taskLines.height * 2) : 0
                                clip: true
                                text: entry.task
                                query: card.query
                                emphasized: card.roster.selected
                                color: Theme.chatInkSecondary
                                font.pixelSize: Theme.fontCaption
                                FontMetrics { id: taskLines; font: taskText.font }
                            }
                            AgentChatPlainText {
                                id: messageText
                                objectName: "agentSubagentMessage"
                                visible: entry.showsMessage
                                width: parent.width
                                height: visible ? Math.min(implicitHeight, messageLines.height * 2) : 0
                                clip: true
                                text: entry.message
                                query: card.query
                                emphasized: card.roster.selected
                                color: Theme.chatInkTertiary
                                font.pixelSize: Theme.fontCaption
                                FontMetrics { id: messageLines; font: messageText.font }
                            }
                        }
                    }
                    HoverHandler { id: rowHover }
                    HelpTip {
                        text: entry.tooltip
                        visible: rowHover.hovered && entry.tooltip.length > 0
                    }
                }
            }
        }
    }
}
