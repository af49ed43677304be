pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// Laid over the top of an agent card's terminal while resuming its saved conversation
// failed: the failure text, wrapped whole, and below it the ways on; "Choose conversation"
// opens the saved conversations of the card's agent and folder in a sheet. Every choice
// is the card's to make through the canvas store.
Item {
    id: panel

    // The card's TerminalSessionViewModel.
    property TerminalSessionViewModel session: null

    objectName: "resumeRecovery"
    implicitHeight: box.height + 2 * Theme.recoveryPanelMargin

    TerminalResumeRecoveryViewModel {
        id: recovery
        objectName: "resumeRecoveryModel"
        canvas: Env.canvas
        session: panel.session
    }

    Item {
        id: box
        x: Theme.recoveryPanelMargin
        y: Theme.recoveryPanelMargin
        width: Math.max(0, parent.width - 2 * Theme.recoveryPanelMargin)
        height: column.implicitHeight + 2 * Theme.recoveryPanelPadding

        GlassSurface {
            anchors.fill: parent
            cornerRadius: Theme.recoveryPanelRadius
        }

        Column {
            id: column
            x: Theme.recoveryPanelPadding
            y: Theme.recoveryPanelPadding
            width: Math.max(0, parent.width - 2 * Theme.recoveryPanelPadding)
            spacing: Theme.recoveryPanelSpacing

            PlainLabel {
                objectName: "resumeRecoveryMessage"
                width: parent.width
                text: recovery.message
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontCallout
            }
            // The choices wrap onto more lines in a narrow card rather than being cut off.
            Flow {
                objectName: "resumeRecoveryChoices"
                width: parent.width
                spacing: Theme.recoveryButtonSpacing

                GlassButton {
                    objectName: "resumeRetryButton"
                    visible: recovery.offersRetry
                    text: qsTr("Retry saved conversation")
                    onClicked: recovery.retrySavedConversation()
                }
                GlassButton {
                    objectName: "resumeChooseButton"
                    text: qsTr("Choose conversation")
                    onClicked: recovery.chooseConversation()
                }
                GlassButton {
                    objectName: "resumeNewChatButton"
                    text: qsTr("Start a new chat")
                    onClicked: recovery.startNewChat()
                }
            }
        }
    }

    // The picker, made anew for every opening so it starts empty; it stays open on a
    // choice the store refused. A popup opens only once the panel is in a window.
    readonly property bool pickerShown: recovery.pickerShown && Window.window !== null

    Repeater {
        model: panel.pickerShown ? 1 : 0
        delegate: Item {
            AgentRecoveryPickerSheet {
                id: sheet

                // The sheet goes with the view model's word, before its delegate does.
                function follow() {
                    if (!recovery.pickerShown)
                        close()
                }

                canvas: Env.canvas
                title: qsTr("Choose a saved conversation")
                subtitle: recovery.pickerSubtitle
                agent: recovery.agent
                directory: recovery.directory
                onCancelled: {
                    recovery.cancelPicker()
                    follow()
                }
                onContinued: conversationID => {
                    recovery.continueWith(conversationID)
                    follow()
                }
                onNewChatRequested: {
                    recovery.startNewFromPicker()
                    follow()
                }
                // However it closed, the picker is no longer shown.
                onClosed: recovery.cancelPicker()
                Component.onCompleted: open()
            }
        }
    }
}
