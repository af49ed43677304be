pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Quillmere.UI

// The message box at the bottom of a chat card: attachments, the draft editor, the
// attach buttons, the setting chips, stop and send, and the one-line hint. Everything it
// shows and does goes through its ComposerController; it holds only the focus outline.
Item {
    id: composer

    property ComposerController controller

    readonly property color tint: controller ? controller.tint : Theme.textPrimary
    // Below the width where the strip above turns compact too, the setting chips show
    // their values without their names, so that all of them fit a card of a three-column grid.
    readonly property bool compactChips: width < 640
    readonly property bool editorFocused: editor.isFocused
    // Its duration, which reduced motion makes 0; the curve eases out.
    readonly property var focusMotion: Env.easeInOut(0.15)

    implicitHeight: box.height + 20

    // The composer's window is where its attach dialog goes.
    Binding {
        target: composer.controller
        property: "hostWindow"
        value: composer.Window.window
        when: composer.controller !== null
    }

    Rectangle {
        id: glow
        anchors.fill: box
        anchors.margins: -2
        radius: 16
        color: "transparent"
        border.width: 3
        border.color: Theme.withAlpha(composer.tint, composer.editorFocused ? 0.08 : 0)
        Behavior on border.color { ColorAnimation { duration: composer.focusMotion.duration; easing.type: Easing.OutQuad } }
    }
    Rectangle {
        id: box
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        height: column.implicitHeight + 18
        radius: 14
        color: Theme.chatComposerFill
        border.width: 1
        border.color: composer.editorFocused ? Theme.withAlpha(composer.tint, 0.6) : Theme.chatComposerOutline
        Behavior on border.color { ColorAnimation { duration: composer.focusMotion.duration; easing.type: Easing.OutQuad } }

        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 10
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 0

            Flickable {
                objectName: "composerAttachments"
                visible: composer.controller !== null && composer.controller.attachments.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: 22
                Layout.bottomMargin: 7
                contentWidth: chips.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                clip: true
                Row {
                    id: chips
                    spacing: 6
                    Repeater {
                        model: composer.controller ? composer.controller.attachments : []
                        delegate: Rectangle {
                            id: chip
                            required property var modelData
                            objectName: "composerAttachmentChip"
                            height: 22
                            width: chipRow.implicitWidth + 16
                            radius: height / 2
                            color: Theme.chatChipFill
                            border.width: 1
                            border.color: Theme.chatChipBorder
                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 4
                                Symbol { name: "paperclip"; size: 9; color: Theme.textSecondary }
                                PlainLabel {
                                    text: chip.modelData.name
                                    color: Theme.textBody
                                    font.pixelSize: Theme.fontCaption
                                }
                                Symbol {
                                    objectName: "composerAttachmentRemove"
                                    name: "xmark"
                                    size: 8
                                    color: Theme.textSecondary
                                    MouseArea {
                                        anchors.fill: parent
                                        anchors.margins: -4
                                        onClicked: composer.controller.removeAttachment(chip.modelData.id)
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: composer.controller ? composer.controller.editorHeight : 40
                Layout.bottomMargin: 6

                PlainLabel {
                    objectName: "composerPlaceholder"
                    visible: composer.controller !== null && composer.controller.showsPlaceholder
                    x: 6
                    y: 3
                    width: parent.width - 12
                    text: composer.controller ? composer.controller.placeholder : ""
                    color: Theme.chatComposerPlaceholder
                    font.pixelSize: Theme.fontBody
                    elide: Text.ElideRight
                }
                AgentComposerTextView {
                    id: editor
                    objectName: "composerEditor"
                    anchors.fill: parent
                    text: composer.controller ? composer.controller.draft : ""
                    onEdited: (text) => { if (composer.controller) composer.controller.draft = text }
                    onPublishedHeightChanged: if (composer.controller) composer.controller.editorHeight = publishedHeight
                    onSend: if (composer.controller) composer.controller.send()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                AgentIconButton {
                    objectName: "composerAttachButton"
                    symbol: "paperclip"
                    help: "Attach files — queued here, inserted when you send"
                    onClicked: if (composer.controller) composer.controller.attach()
                }
                // The chips give way on a narrow card (they scroll sideways) so that stop and
                // send stay inside it.
                Flickable {
                    id: chipStrip
                    objectName: "composerChipStrip"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: contentWidth
                    Layout.maximumWidth: contentWidth
                    Layout.preferredHeight: Theme.chatChipHeight
                    // Whole points, as the row lays out: a fraction short would clip the last chip.
                    contentWidth: Math.ceil(settingChipStrip.implicitWidth)
                    contentHeight: Theme.chatChipHeight
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Item {
                        id: settingChipStrip
                        implicitWidth: childrenRect.width
                        height: Theme.chatChipHeight
                        Repeater {
                            model: composer.controller ? 1 : 0
                            delegate: Row {
                                id: settingChips
                                objectName: "composerChips"
                                readonly property ComposerController controller: composer.controller
                                spacing: 6
                                AgentComposerChip {
                                    objectName: "composerPermissionChip"
                                    compact: composer.compactChips
                                    symbol: "shield.fill"
                                    label: "Permissions"
                                    value: settingChips.controller.permissionValue
                                    isOpen: settingChips.controller.openMenu === "permissions"
                                    menu: settingChips.controller.chipMenu
                                    tint: composer.tint
                                    onClicked: settingChips.controller.toggleMenu("permissions")
                                    onHoverMoved: inside => settingChips.controller.hoverChip("permissions", inside)
                                    onMenuDismissed: settingChips.controller.closeMenu()
                                }
                                AgentComposerChip {
                                    objectName: "composerModelChip"
                                    compact: composer.compactChips
                                    symbol: settingChips.controller.modelSymbol
                                    label: "Model"
                                    value: settingChips.controller.modelValue
                                    isOpen: settingChips.controller.openMenu === "model"
                                    menu: settingChips.controller.chipMenu
                                    tint: composer.tint
                                    onClicked: settingChips.controller.toggleMenu("model")
                                    onHoverMoved: inside => settingChips.controller.hoverChip("model", inside)
                                    onMenuDismissed: settingChips.controller.closeMenu()
                                }
                                AgentComposerChip {
                                    objectName: "composerEffortChip"
                                    compact: composer.compactChips
                                    visible: settingChips.controller.showsEffortChip
                                    symbol: "circle.righthalf.filled"
                                    label: "Effort"
                                    value: settingChips.controller.effortValue
                                    isOpen: settingChips.controller.openMenu === "effort"
                                    menu: settingChips.controller.chipMenu
                                    tint: composer.tint
                                    onClicked: settingChips.controller.toggleMenu("effort")
                                    onHoverMoved: inside => settingChips.controller.hoverChip("effort", inside)
                                    onMenuDismissed: settingChips.controller.closeMenu()
                                }
                                AgentComposerToggleChip {
                                    objectName: "composerFastChip"
                                    visible: settingChips.controller.showsFastChip
                                    symbol: "bolt.fill"
                                    label: "Fast"
                                    isOn: settingChips.controller.fastOn
                                    tint: composer.tint
                                    onClicked: settingChips.controller.toggleFastMode()
                                    onHoverMoved: inside => settingChips.controller.hoverChip("fast", inside)
                                }
                            }
                        }
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
                Item {
                    id: stopButton
                    objectName: "composerStopButton"
                    visible: composer.controller !== null && composer.controller.busy
                    enabled: composer.controller !== null && composer.controller.canInterrupt
                    implicitWidth: 26
                    implicitHeight: 26
                    Accessible.role: Accessible.Button
                    Accessible.name: "Stop current turn"
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: Theme.withAlpha(composer.tint, 0.15)
                    }
                    Symbol {
                        anchors.centerIn: parent
                        name: "stop.fill"
                        size: 10
                        weight: Font.Bold
                        color: composer.tint
                    }
                    MouseArea {
                        id: stopArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: stopButton.enabled
                        onClicked: composer.controller.stop()
                    }
                    HelpTip {
                        text: "Stop this turn and pause queued follow-ups"
                        visible: stopArea.containsMouse
                    }
                }
                Item {
                    id: sendButton
                    objectName: "composerSendButton"
                    enabled: composer.controller !== null && composer.controller.canSend
                    opacity: enabled ? 1 : 0.35
                    implicitWidth: 26
                    implicitHeight: 26
                    Accessible.role: Accessible.Button
                    Accessible.name: composer.controller ? composer.controller.sendLabel : ""
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: composer.tint
                    }
                    Symbol {
                        anchors.centerIn: parent
                        name: "arrow.up"
                        size: 12
                        weight: Font.Bold
                        color: Theme.textOnAccent
                    }
                    MouseArea {
                        id: sendArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: sendButton.enabled
                        onClicked: composer.controller.send()
                    }
                    HelpTip {
                        text: composer.controller ? composer.controller.sendHelp : ""
                        visible: sendArea.containsMouse
                    }
                }
            }

            PlainLabel {
                objectName: "composerHint"
                Layout.fillWidth: true
                Layout.topMargin: 7
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                text: composer.controller ? composer.controller.composerHint : ""
                color: composer.controller && composer.controller.hintIsWarning ? Theme.chatComposerWarning
                                                                                 : Theme.chatComposerPlaceholder
                font.pixelSize: Theme.fontMicro
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    // The question a chip asks before it restarts the agent or lets it act unasked; what
    // is confirmed is the request as it was asked.
    AgentRestartConfirmation {
        objectName: "composerRestartConfirmation"
        request: {
            const controller = composer.controller
            const value = controller ? controller.pendingRestart : null
            if (!value)
                return null
            return Object.assign({}, value, { perform: () => controller.confirmRestart(value.id) })
        }
        onDismissed: if (composer.controller) composer.controller.dismissRestart()
    }
}
