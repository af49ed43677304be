import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The settings sheet's content while it shows: the dimmed window, the card with its title
// bar and its sections, and the delete confirmation. A file of its own, loaded by name as
// the sheet opens: the sections' files and what they import load only then.
Item {
    id: content

    readonly property var model: Env.settings
    property bool confirmingDelete: false

    function close() {
        Env.root.showSettings = false
    }

    Component.onCompleted: content.model.appear()
    Component.onDestruction: content.model.disappear()

    Rectangle {
        anchors.fill: parent
        color: Theme.scrim
    }
    // Holds every press and wheel turn, so nothing under the sheet is used by accident.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = true
    }

    Rectangle {
        objectName: "settingsCard"
        anchors.centerIn: parent
        width: 520
        height: 600
        color: Theme.settingsBackground
        clip: true

        MouseArea {
            anchors.fill: parent
        }

        Item {
            id: titleBar
            width: parent.width
            height: title.implicitHeight + 36

            PlainLabel {
                id: title
                objectName: "settings.title"
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                text: "Settings"
                font.pixelSize: Theme.fontTitle3
                font.weight: Font.Bold
            }
            AbstractButton {
                id: closeButton
                objectName: "settings.close"
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                focusPolicy: Qt.NoFocus
                Accessible.name: "Close Settings"
                onClicked: content.close()

                contentItem: Symbol {
                    name: "xmark.circle.fill"
                    size: Theme.fontTitle3
                    color: Theme.settingsCloseSymbol
                }
                HelpTip {
                    visible: closeButton.hovered
                    text: "Close the Settings window"
                }
            }
        }
        Rectangle {
            id: divider
            anchors.top: titleBar.bottom
            width: parent.width
            height: 1
            color: Theme.settingsDivider
        }

        ScrollView {
            id: scroller
            objectName: "settings.scroll"
            anchors.top: divider.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            // The column scrolls under the title bar, never over it.
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            Column {
                id: sections
                objectName: "settings.sections"
                x: 24
                width: scroller.availableWidth - 48
                topPadding: 24
                bottomPadding: 24
                spacing: 26

                SettingsAnalyticsSection { width: parent.width; model: content.model }
                SettingsUpdatesSection { width: parent.width; model: content.model.updates }
                SettingsVoiceSection { width: parent.width; model: content.model.voice }
                SettingsHotkeySection { width: parent.width; model: content.model }
                SettingsAgentPanelsSection { width: parent.width; model: content.model }
                SettingsNotificationsSection { width: parent.width; model: content.model }
                SettingsPhoneSection { width: parent.width; model: content.model.phone }
                SettingsRequestReliabilitySection { width: parent.width; model: content.model.reliability }
                SettingsActionReliabilitySection { width: parent.width; model: content.model.reliability }
                SettingsComputerUseSection { width: parent.width; model: content.model }
                SettingsPermissionsSection { width: parent.width }
                SettingsApiKeySection { width: parent.width; model: content.model.apiKey }
                SettingsMemorySection {
                    width: parent.width
                    model: content.model
                    onDeleteRequested: content.confirmingDelete = true
                }
                SettingsWallpaperSection { width: parent.width; model: content.model }
                SettingsAboutSection { width: parent.width; model: content.model }
            }
        }

        SettingsDeleteConfirmation {
            anchors.fill: parent
            visible: content.confirmingDelete
            onConfirmed: {
                content.confirmingDelete = false
                content.model.confirmDelete()
            }
            onCancelled: content.confirmingDelete = false
        }
    }
}
