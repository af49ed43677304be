import QtQuick
import QtQuick.Controls.Basic

// The draft editor of a chat card's composer: plain multi-line text with undo and
// without markup. Return sends, Shift+Return or Alt+Return breaks the line, and a
// Return while an input method composes only commits the composition. It grows with
// the text from 40 to 120 and scrolls beyond. The owner keeps the draft: `edited`
// reports every edit (and the text once more just before `send`), and the editor
// rewrites its own text only when the owner's differs. Height and focus reach the
// owner a turn after they change, and only when they changed.
Item {
    id: editor

    // The owner's draft.
    property string text
    // What the owner lays the editor out at; written only by the editor.
    property real publishedHeight: minimumHeight
    property bool isFocused: false

    readonly property real minimumHeight: 40
    readonly property real maximumHeight: 120
    // Longer drafts (UTF-16 units) take the maximum without a measure.
    readonly property int measuredLengthLimit: 2000

    signal edited(string text)
    signal send()

    function measuredHeight() {
        if (area.length > measuredLengthLimit)
            return maximumHeight
        const used = Math.ceil(area.contentHeight + area.topPadding + area.bottomPadding)
        return Math.min(maximumHeight, Math.max(minimumHeight, used))
    }
    function publishHeight() {
        const height = measuredHeight()
        if (height !== publishedHeight)
            publishedHeight = height
    }
    function publishFocus() {
        if (isFocused !== area.activeFocus)
            isFocused = area.activeFocus
    }
    function takeOwnersText() {
        if (area.text !== text) {
            area.text = text
            heightTurn.restart()
        }
    }

    onTextChanged: takeOwnersText()

    // The next turn of the event loop, where height and focus reach the owner.
    Timer {
        id: heightTurn
        interval: 0
        onTriggered: editor.publishHeight()
    }
    Timer {
        id: focusTurn
        interval: 0
        onTriggered: editor.publishFocus()
    }
    Component.onCompleted: takeOwnersText()

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        TextArea {
            id: area
            objectName: "composerTextArea"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            persistentSelection: true
            color: Theme.chatComposerText
            selectionColor: Theme.textSelection
            selectedTextColor: Theme.textPrimary
            font.pixelSize: Theme.fontBody
            leftPadding: 2
            rightPadding: 2
            topPadding: 2
            bottomPadding: 2
            background: null
            Accessible.name: "Message"

            onTextChanged: {
                if (text !== editor.text)
                    editor.edited(text)
                heightTurn.restart()
            }
            onContentHeightChanged: heightTurn.restart()
            onActiveFocusChanged: focusTurn.restart()

            Keys.onPressed: (event) => {
                if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                    return
                event.accepted = true
                // The input method owns this Return: it ends the composition, and
                // nothing half-composed is sent.
                if (area.inputMethodComposing) {
                    Qt.inputMethod.commit()
                    return
                }
                if (event.modifiers & (Qt.ShiftModifier | Qt.AltModifier)) {
                    if (area.selectedText.length > 0)
                        area.remove(area.selectionStart, area.selectionEnd)
                    area.insert(area.cursorPosition, "\n")
                    return
                }
                // The owner's draft holds exactly the text on screen before it sends.
                editor.edited(area.text)
                editor.send()
            }
        }
    }
}
