import QtQuick
import QtQuick.Templates as T
import "KeyHolders.js" as KeyHolders

// Hands the keys back after a popup: a popup that closes leaves them with the window
// itself, and a terminal that had them would no longer hear typing. `remember()` when
// the popup is about to show, `giveBack()` when it has closed; the keys go back only
// when nothing else took them meanwhile.
Item {
    id: keys

    // The item that held the keys when the popup opened.
    property Item holder: null

    function holdsNoKeys(item) {
        return KeyHolders.isWindowRoot(item, Window.contentItem)
    }
    function insidePopup(item) {
        return KeyHolders.isWithin(item, T.Overlay.overlay)
    }
    function remember() {
        const item = Window.activeFocusItem
        if (!keys.holdsNoKeys(item) && !keys.insidePopup(item))
            keys.holder = item
    }
    function giveBack() {
        // The tools take Qt.callLater for a property rather than the method it is.
        Qt.callLater(() => { // qmllint disable type
            const item = Window.activeFocusItem
            if (keys.holder && keys.holdsNoKeys(item))
                keys.holder.forceActiveFocus()
        })
    }
}
