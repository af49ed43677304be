pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The "Hotkey" section of the settings sheet: the voice shortcut and its recorder,
// hold-to-talk, the list of the main shortcuts and the screenshot import switch.
Column {
    id: section

    property var model
    readonly property var recorder: model ? model.hotkey : null

    objectName: "settings.section.hotkey"
    spacing: 10

    SettingsSectionHeader {
        title: "Hotkey"
        symbol: "keyboard"
    }
    SettingsExplanation {
        text: "Press it anywhere on your computer to start or stop talking to Quillmere."
    }
    Row {
        spacing: 10

        AbstractButton {
            id: field

            readonly property bool recording: section.recorder !== null && section.recorder.recording

            objectName: "settings.hotkey.record"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(110, fieldLabel.implicitWidth + 24)
            height: fieldLabel.implicitHeight + 18
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: section.recorder ? section.recorder.accessibleName : ""
            Accessible.description: section.recorder ? section.recorder.display : ""
            onClicked: section.recorder.toggle()

            background: Rectangle {
                radius: Theme.settingsFieldRadius
                color: field.recording ? Theme.settingsRecorderRecordingFill : Theme.settingsRecorderFill
                border.width: 1
                border.color: field.recording ? Theme.settingsRecorderRecordingBorder : Theme.settingsRecorderBorder
            }
            PlainLabel {
                id: fieldLabel
                objectName: "settings.hotkey.recordText"
                anchors.centerIn: parent
                text: section.recorder ? section.recorder.fieldText : ""
                font.family: "monospace"
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
                color: field.recording ? Theme.settingsRecorderRecording : Theme.textPrimary
            }
            HelpTip {
                visible: field.hovered
                text: section.recorder ? section.recorder.help : ""
            }
        }
        PlainLabel {
            objectName: "settings.hotkey.hint"
            anchors.verticalCenter: parent.verticalCenter
            text: section.recorder ? section.recorder.hint : ""
            font.pixelSize: Theme.fontCaption
            color: Theme.textFaint
        }
    }
    SettingsToggle {
        identifier: "settings.hotkey.pushToTalk"
        width: parent.width
        text: "Hold to talk"
        on: section.model.pushToTalk
        onSwitched: (value) => section.model.pushToTalk = value
    }
    SettingsExplanation {
        text: "Hold the shortcut while you speak and release it to send right away, without waiting for a pause. A quick press still turns voice on or off."
    }
    Column {
        objectName: "settings.hotkey.shortcuts"
        width: parent.width
        spacing: 6

        PlainLabel {
            topPadding: 6
            text: "All shortcuts"
            font.pixelSize: Theme.fontFootnote
            font.weight: Font.DemiBold
            color: Theme.textBodyStrong
        }
        Repeater {
            model: section.model.shortcutRows

            Row {
                id: shortcutRow

                required property var modelData
                required property int index

                objectName: "settings.hotkey.shortcut." + index
                spacing: 10

                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(86, keycap.width)
                    height: keycap.height

                    Rectangle {
                        id: keycap
                        objectName: "settings.hotkey.keycap"
                        width: keys.implicitWidth + 16
                        height: keys.implicitHeight + 6
                        radius: Theme.settingsKeycapRadius
                        color: Theme.settingsKeycapFill

                        PlainLabel {
                            id: keys
                            anchors.centerIn: parent
                            text: shortcutRow.modelData.keys
                            font.family: "monospace"
                            font.pixelSize: Theme.fontCaption
                            font.weight: Font.DemiBold
                            color: Theme.textPrimary
                        }
                    }
                }
                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: shortcutRow.modelData.description
                    font.pixelSize: Theme.fontCaption
                    color: Theme.textDetail
                }
            }
        }
    }
    Item {
        width: parent.width
        height: screenshotImport.height + 8

        SettingsToggle {
            id: screenshotImport
            identifier: "settings.hotkey.autoImportScreenshots"
            y: 8
            width: parent.width
            text: "Add screenshots you take with the desktop's tool (saved in Pictures) to the canvas automatically"
            on: section.model.autoImportScreenshots
            onSwitched: (value) => section.model.autoImportScreenshots = value
        }
    }
}
