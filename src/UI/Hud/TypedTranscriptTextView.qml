import QtQuick
import QtQuick.Controls.Basic

// Read-only, selectable plain text in a scroll view. A reader who scrolled up or
// selected text keeps the place and the selection while new text streams in; one
// at the bottom with nothing selected follows the end.
ScrollView {
    id: view

    property string text
    property string accessibleLabel: "Complete text conversation"

    clip: true
    // The text wraps at the view's width, which the layout decides.
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    function update() {
        const area = textArea
        if (area.text === view.text)
            return
        const flick = view.contentItem
        const selectionStart = area.selectionStart
        const selectionLength = area.selectionEnd - area.selectionStart
        const following = area.text.length === 0
            || (flick.contentY + flick.height >= flick.contentHeight - 24 && selectionLength === 0)
        area.text = view.text
        const n = area.length
        const start = Math.min(n, selectionStart)
        const length = Math.min(Math.max(n - start, 0), selectionLength)
        area.select(start, start + length)
        if (following)
            Qt.callLater(() => { flick.contentY = Math.max(0, flick.contentHeight - flick.height) })
    }

    onTextChanged: update()
    Component.onCompleted: update()

    TextArea {
        id: textArea
        objectName: "typedTranscriptText"
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        color: Theme.textPrimary
        selectionColor: Theme.textSelection
        font.pixelSize: Theme.fontBody
        leftPadding: 8
        rightPadding: 8
        topPadding: 8
        bottomPadding: 8
        background: null
        Accessible.name: view.accessibleLabel
    }
}
