pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quillmere.UI

// The recovery picker as a modal sheet over the window, its state fresh on every
// opening. The owner opens it and closes it on each of its answers.
Popup {
    id: sheet

    property CanvasViewModel canvas: null
    property string title
    property string subtitle
    property string agent
    property string directory

    signal cancelled()
    signal continued(string conversationID)
    signal newChatRequested()

    objectName: "recoveryPickerSheet"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.NoAutoClose
    focus: true
    padding: 0
    width: 560

    background: Rectangle {
        color: Theme.pickerSheetBackground
        radius: Theme.sheetRadius
        border.color: Theme.popoverBorder
    }
    contentItem: FocusScope {
        implicitWidth: 560
        implicitHeight: childrenRect.height
        focus: true
        Keys.onEscapePressed: sheet.cancelled()

        // A new picker, with a new query, selection and catalog, for every opening.
        Repeater {
            model: sheet.visible ? 1 : 0
            delegate: AgentRecoveryConversationPicker {
                width: 560
                height: implicitHeight
                focus: true
                canvas: sheet.canvas
                title: sheet.title
                subtitle: sheet.subtitle
                agent: sheet.agent
                directory: sheet.directory
                Keys.onReturnPressed: continueSelection()
                Keys.onEnterPressed: continueSelection()
                onCancelled: sheet.cancelled()
                onContinued: conversationID => sheet.continued(conversationID)
                onNewChatRequested: sheet.newChatRequested()
            }
        }
    }
}
