import QtQuick
import Quillmere.UI

// What a card shows over itself only now and then: the ring of the card a dragged card
// would swap with, the flash after a swap and the one after an injection. Made by the card
// the first time it shows one of them, and kept, so that each plays and fades to its end.
// Takes no mouse events.
Item {
    id: effects

    required property NodeViewModel node

    function playSwap() {
        swapFlash.play()
    }
    function playInjection() {
        lightning.play()
    }

    SwapTargetHighlight {
        id: swapTarget
        anchors.fill: parent
        // Bound once made, so that a ring made for a card already under a drag springs in.
        Component.onCompleted: swapTarget.shown = Qt.binding(() => effects.node.isSwapTarget)
    }
    SwapFlashOverlay {
        id: swapFlash
        anchors.fill: parent
    }
    LightningOverlay {
        id: lightning
        anchors.fill: parent
    }
}
