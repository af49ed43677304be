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
}
