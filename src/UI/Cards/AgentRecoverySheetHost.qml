pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// Shows the card's recovery picker while its controller says so, made anew for every
// opening so the picker starts empty; its answers go back to the controller, each after
// the sheet closed.
Item {
    id: host

    required property AgentRecoveryController recovery
    // A popup opens only once the card is in a window.
    readonly property bool shown: recovery.pickerShown && Window.window !== null

    Repeater {
        model: host.shown ? 1 : 0
        delegate: Item {
            AgentRecoveryPickerSheet {
                id: sheet
                canvas: Env.canvas
                title: host.recovery.pickerTitle
                subtitle: host.recovery.pickerSubtitle
                agent: host.recovery.agent
                directory: host.recovery.pickerDirectory
                onCancelled: close()
                onContinued: conversationID => {
                    close()
                    host.recovery.continueWith(conversationID)
                }
                onNewChatRequested: {
                    close()
                    host.recovery.startNewFromPicker()
                }
                // However it closed, the picker is no longer shown.
                onClosed: host.recovery.cancelPicker()
                Component.onCompleted: open()
                // The controller closed it (another card took the view, say).
                Connections {
                    target: host
                    function onShownChanged() { if (!host.shown) sheet.close() }
                }
            }
        }
    }
}
