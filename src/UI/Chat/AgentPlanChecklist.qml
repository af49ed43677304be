pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The plan an agent published in its turn: "PLAN" and one line per entry with a round
// mark of its status (an empty ring, a busy ring with a halo, a filled disc with a
// check). Finished entries are dimmed, never struck through. The transcript names each
// mark and colour; an empty colour name draws nothing.
Item {
    id: view

    required property var view
    property string query
    property bool emphasized: false

    function themed(name) { return name.length > 0 ? Theme[name] : "transparent" }

    objectName: "agentPlanChecklist"
    implicitHeight: card.height

    Rectangle {
        anchors.fill: card
        radius: 10
        color: Theme.faded(Theme.chatWhite, 0.035)
        border.width: 1
        border.color: Theme.chatLine
    }
    Column {
        id: card
        width: parent.width
        topPadding: 8
        bottomPadding: 9
        leftPadding: 12
        rightPadding: 12
        spacing: 5

        PlainLabel {
            objectName: "agentPlanTitle"
            text: view.view.title ?? ""
            color: Theme.chatInkTertiary
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
            font.letterSpacing: 0.6
        }
        Column {
            width: card.width - 24
            spacing: 4
            Repeater {
                model: view.view.entries ?? []
                delegate: Item {
                    id: entry
                    required property var modelData
                    objectName: "agentPlanEntry-" + modelData.id
                    width: parent.width
                    height: Math.max(12, entryText.implicitHeight)

                    Item {
                        id: mark
                        objectName: "agentPlanMark"
                        readonly property string kind: entry.modelData.mark
                        width: 12
                        height: 12
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle {
                            anchors.centerIn: parent
                            visible: mark.kind === "halo"
                            width: 18
                            height: 18
                            radius: 9
                            color: "transparent"
                            border.width: 3
                            border.color: Theme.faded(Theme.chatBusy, 0.18)
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: view.themed(entry.modelData.fillColor)
                            border.width: 1.5
                            border.color: view.themed(entry.modelData.ringColor)
                        }
                        Symbol {
                            anchors.centerIn: parent
                            visible: mark.kind === "check"
                            width: 8
                            height: 8
                            name: "checkmark"
                            size: 7
                            weight: Font.Black
                            color: Theme.textOnAccent
                        }
                    }
                    AgentChatPlainText {
                        id: entryText
                        objectName: "agentPlanEntryText"
                        x: 20
                        width: parent.width - 20
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.text
                        query: view.query
                        emphasized: view.emphasized
                        color: view.themed(entry.modelData.textColor)
                        font.pixelSize: Theme.fontFootnote
                        font.weight: entry.modelData.strong ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }
}
