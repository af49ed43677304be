import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillmere.UI

// Asks the assistant by typing. The draft lives in the application state, so
// closing the composer keeps it; Ctrl+Return sends.
Item {
    id: composer

    readonly property var model: Env.hud

    function focusField() { field.forceActiveFocus() }

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 36

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 18
        spacing: Theme.itemSpacingLoose

        Text {
            text: "Ask Quillmere"
            color: Theme.textPrimary
            font.pixelSize: Theme.fontHeadline
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            text: "Use the same computer and workspace tools with a typed request. This does not turn on your microphone."
            color: Theme.textCaption
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
        }
        ScrollView {
            id: fieldScroll
            Layout.fillWidth: true
            contentWidth: availableWidth
            // Three lines to start, up to eight.
            Layout.preferredHeight: Math.min(Math.max(field.implicitHeight, 3 * 17 + 16), 8 * 17 + 16)
            TextArea {
                id: field
                objectName: "commandField"
                placeholderText: "What would you like to do?"
                placeholderTextColor: Theme.textPlaceholder
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                color: Theme.textPrimary
                font.pixelSize: Theme.fontBody
                enabled: !composer.model.isSubmitting
                text: composer.model.draft
                onTextChanged: if (text !== composer.model.draft) composer.model.draft = text
                Accessible.name: "Quillmere command"
                // Also here, for a window that is not the active one (the shortcut needs it).
                Keys.onPressed: (event) => {
                    const send = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                    if (send && (event.modifiers & Qt.ControlModifier)) {
                        event.accepted = true
                        if (composer.model.sendEnabled)
                            composer.model.submitCommand()
                    }
                }
                background: Rectangle {
                    radius: Theme.fieldRadius
                    color: Theme.composerFieldFill
                    border.width: 1
                    border.color: field.activeFocus ? Theme.focusRing : Theme.composerFieldBorder
                }
            }
        }
        Button {
            objectName: "restoreLastCommandButton"
            visible: composer.model.showsRestoreLastCommand
            flat: true
            padding: 0
            text: "Restore last command"
            font.pixelSize: Theme.fontCaption
            onClicked: composer.model.restoreLastCommand()
            contentItem: Text {
                text: "Restore last command"
                color: Theme.composerAction
                font.pixelSize: Theme.fontCaption
            }
            background: null
        }
        Text {
            objectName: "waitingNote"
            Layout.fillWidth: true
            visible: composer.model.waitingForTypedTurn
            text: "Waiting for the current request to finish. Your draft is kept."
            color: Theme.textCaption
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
        }
        GlassButton {
            objectName: "cancelQueuedButton"
            visible: composer.model.waitingForTypedTurn
            text: "Cancel queued request"
            font.pixelSize: Theme.fontCaption
            onClicked: composer.model.cancelQueuedRequest()
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Ctrl+Return to send"
                color: Theme.textCaption
                font.pixelSize: Theme.fontCaption
            }
            Item { Layout.fillWidth: true }
            GlassButton {
                id: sendButton
                objectName: "sendButton"
                prominent: true
                enabled: composer.model.sendEnabled
                text: "Send"
                contentItem: PlainLabel {
                    objectName: "sendButtonLabel"
                    text: composer.model.sendTitle
                    font: sendButton.font
                    color: Theme.textOnAccent
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: composer.model.submitCommand()
            }
        }
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: composer.visible && composer.model.sendEnabled
        onActivated: composer.model.submitCommand()
    }
}
