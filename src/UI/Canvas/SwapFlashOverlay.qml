import QtQuick
import Quillmere.UI

// After a swap, on both of its cards: a gradient ring and the "Swapped" badge spring in,
// stay a moment and fade, about a second in all, each time `play` is called. Takes no
// mouse events.
Item {
    id: overlay

    property color accent: Theme.accent

    readonly property var spring: Env.spring(0.26, 0.62)
    // 0 at rest, 1 while active; the spring may carry it past 1.
    property real level: 0
    readonly property bool active: level > 0
    readonly property real presence: Math.max(0, Math.min(1, level))

    function play() {
        flash.restart()
    }

    objectName: "swapFlash"

    SequentialAnimation {
        id: flash
        NumberAnimation {
            target: overlay
            property: "level"
            to: 1
            duration: Math.min(overlay.spring.duration, Theme.swapFlashOutDelay)
            easing: overlay.spring.easing
        }
        PauseAnimation { duration: Math.max(0, Theme.swapFlashOutDelay - overlay.spring.duration) }
        NumberAnimation {
            target: overlay
            property: "level"
            to: 0
            duration: Theme.swapFlashOutDuration
            easing.type: Easing.InQuad
        }
    }

    // Made only while it flashes.
    // qmllint disable unqualified
    Loader {
        anchors.fill: parent
        active: overlay.active
        sourceComponent: Item {
            CardRing {
                objectName: "swapFlashRing"
                anchors.fill: parent
                visible: overlay.active
                opacity: overlay.presence
                scale: 0.985 + 0.015 * overlay.level
                startColor: overlay.accent
                endColor: Theme.dropTarget
                glowColor: overlay.accent
                glowStrength: 0.85 * overlay.presence
                glowRadius: Theme.swapFlashGlowRadius
            }
            SwapBadge {
                objectName: "swapFlashBadge"
                anchors.centerIn: parent
                visible: overlay.active
                opacity: overlay.presence
                scale: 0.82 + 0.18 * overlay.level
                text: qsTr("Swapped")
                fill: overlay.accent
            }
        }
    }
    // qmllint enable unqualified
}
