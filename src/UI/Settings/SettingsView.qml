import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The settings sheet: a fixed dark card over the dimmed window with a title bar and
// one scrolling column of sections in a fixed order. Its content is made afresh each
// time it opens, and the model starts its state afresh with it; closing it (the close
// button or Escape) clears the flag that shows it.
Item {
    id: sheet

    readonly property var model: Env.settings

    function close() {
        Env.root.showSettings = false
    }

    objectName: "settingsView"
    visible: Env.root !== null && Env.root.showSettings

    // Escape closes the sheet wherever the focus is; an open popup of the sheet (the
    // language list) takes its own Escape first.
    Shortcut {
        sequences: ["Escape"]
        enabled: sheet.visible
        onActivated: sheet.close()
    }

    Loader {
        anchors.fill: parent
        active: sheet.visible && sheet.model !== null

        // The content reads the sheet's id from inside the loader's component: the tools see
        // such ids only in a file that binds its components, and a Loader cannot take bound ones.
        // qmllint disable unqualified
        sourceComponent: Item {
            id: content

            property bool confirmingDelete: false

            Component.onCompleted: sheet.model.appear()
            Component.onDestruction: sheet.model.disappear()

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
                        onClicked: sheet.close()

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

                        SettingsAnalyticsSection { width: parent.width; model: sheet.model }
                        SettingsUpdatesSection { width: parent.width; model: sheet.model.updates }
                        SettingsVoiceSection { width: parent.width; model: sheet.model.voice }
                        SettingsHotkeySection { width: parent.width; model: sheet.model }
                        SettingsAgentPanelsSection { width: parent.width; model: sheet.model }
                        SettingsNotificationsSection { width: parent.width; model: sheet.model }
                        SettingsPhoneSection { width: parent.width; model: sheet.model.phone }
                        SettingsRequestReliabilitySection { width: parent.width; model: sheet.model.reliability }
                        SettingsActionReliabilitySection { width: parent.width; model: sheet.model.reliability }
                        SettingsComputerUseSection { width: parent.width; model: sheet.model }
                        SettingsPermissionsSection { width: parent.width }
                        SettingsApiKeySection { width: parent.width; model: sheet.model.apiKey }
                        SettingsMemorySection {
                            width: parent.width
                            model: sheet.model
                            onDeleteRequested: content.confirmingDelete = true
                        }
                        SettingsWallpaperSection { width: parent.width; model: sheet.model }
                        SettingsAboutSection { width: parent.width; model: sheet.model }
                    }
                }

                SettingsDeleteConfirmation {
                    anchors.fill: parent
                    visible: content.confirmingDelete
                    onConfirmed: {
                        content.confirmingDelete = false
                        sheet.model.confirmDelete()
                    }
                    onCancelled: content.confirmingDelete = false
                }
            }
        }
        // qmllint enable unqualified
    }
}
