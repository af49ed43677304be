import QtQuick
import Quillmere.UI

// The Terminal/TUI switch in a coding-agent card's title bar. A press asks the canvas to
// switch; a switch waiting for the agent to be free shows a dashed outline.
Rectangle {
    id: toggle

    required property NodeViewModel node
    // Symbols only, for a narrow header that keeps its room for the card's title.
    property bool compact: false
    readonly property color tint: node.agentTint

    objectName: "presentationToggle"
    implicitWidth: pills.implicitWidth + 4
    implicitHeight: 20
    radius: height / 2
    color: Theme.faded(Theme.chatWhite, 0.07)
    border.width: 1
    border.color: Theme.faded(Theme.chatWhite, 0.10)

    Row {
        id: pills
        anchors.centerIn: parent
        // The pills read the switch's ids from inside their delegate: the tools see such ids
        // only in a file that binds its components.
        // qmllint disable unqualified
        Repeater {
            model: ["terminal", "tui"]
            delegate: Item {
                id: pill
                required property string modelData
                readonly property bool current: toggle.node.presentation === modelData
                readonly property bool waiting: toggle.node.pendingPresentation === modelData
                objectName: "presentationPill-" + modelData
                implicitWidth: label.implicitWidth + 16
                implicitHeight: 16
                Accessible.name: (modelData === "tui" ? qsTr("TUI") : qsTr("Terminal")) + qsTr(" presentation")
                Accessible.checked: current

                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: pill.current ? Theme.faded(toggle.tint, 0.22) : "transparent"
                    border.width: 1
                    border.color: pill.current ? toggle.tint : "transparent"
                }
                AgentChatDashedCapsule {
                    objectName: "presentationPendingOutline"
                    anchors.fill: parent
                    visible: pill.waiting
                    stroke: Theme.faded(toggle.tint, 0.8)
                }
                Row {
                    id: label
                    anchors.centerIn: parent
                    spacing: toggle.compact ? 0 : 5
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: pill.modelData === "tui" ? "sparkles.rectangle.stack" : "terminal"
                        size: 8.5
                        weight: Font.Bold
                        color: caption.color
                    }
                    PlainLabel {
                        id: caption
                        visible: !toggle.compact
                        text: pill.modelData === "tui" ? qsTr("TUI") : qsTr("Terminal")
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.Bold
                        color: pill.current ? Theme.chatWhite : Theme.faded(Theme.chatWhite, 0.65)
                    }
                }
                HoverHandler { id: hover }
                Loader {
                    active: hover.hovered
                    sourceComponent: HelpTip {
                        parent: pill
                        visible: true
                        text: toggle.node.presentationHelp(pill.modelData)
                    }
                }
                TapHandler { onTapped: toggle.node.requestPresentation(pill.modelData) }
            }
        }
        // qmllint enable unqualified
    }
}
