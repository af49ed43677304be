pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// How new coding-agent cards first show their agent.
Column {
    id: section

    property var model

    objectName: "settings.section.agentPanels"
    spacing: 10

    SettingsSectionHeader {
        title: "Agent panels"
        symbol: "sparkles.rectangle.stack"
    }
    SettingsExplanation {
        text: "Every coding-agent card has a Terminal ⇄ TUI switch in its title bar. Terminal shows the agent's own CLI; TUI wraps it with a composer, model, effort, permission, and chat controls."
    }
    Row {
        spacing: 10

        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: "New agent panels open in"
            font.pixelSize: Theme.fontFootnote
            color: Theme.textFeature
        }
        Row {
            objectName: "settings.agentPanels.mode"
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Repeater {
                model: [{ value: "terminal", label: "Terminal" }, { value: "tui", label: "TUI" }]

                AbstractButton {
                    id: segment

                    required property var modelData
                    readonly property bool selected: section.model.agentPresentation === modelData.value

                    objectName: "settings.agentPanels." + modelData.value
                    width: 120
                    height: 26
                    focusPolicy: Qt.NoFocus
                    checkable: false
                    Accessible.name: modelData.label
                    Accessible.description: selected ? "Selected" : "Not selected"
                    onClicked: section.model.agentPresentation = modelData.value

                    background: Rectangle {
                        radius: Theme.chipRadius
                        color: segment.selected ? Theme.densityChipSelectedFill : Theme.densityChipFill
                    }
                    contentItem: PlainLabel {
                        text: segment.modelData.label
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: Theme.fontFootnote
                        color: Theme.textFeature
                    }
                }
            }
        }
    }
    PlainLabel {
        width: parent.width
        text: "Plain terminals always open as a terminal. Cards you have already opened keep their own switch."
        font.pixelSize: Theme.fontCaption
        color: Theme.settingsFootnote
        wrapMode: Text.Wrap
    }
}
