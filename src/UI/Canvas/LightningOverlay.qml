import QtQuick
import Quillmere.UI

// When text was injected into the card's agent: a ring of lightning colours flashes in,
// holds and fades, and a burst of stars flies out, each time `play` is called; a new
// injection restarts it. Takes no mouse events.
Item {
    id: overlay

    // 0 at rest, 1 while the flash holds.
    property real level: 0
    readonly property bool flash: level > 0

    function play() {
        flashAnimation.restart()
        stars.play()
    }

    objectName: "lightning"

    SequentialAnimation {
        id: flashAnimation
        NumberAnimation {
            target: overlay
            property: "level"
            to: 1
            duration: Theme.lightningInDuration
            easing.type: Easing.OutQuad
        }
        PauseAnimation { duration: Theme.lightningOutDelay - Theme.lightningInDuration }
        NumberAnimation {
            target: overlay
            property: "level"
            to: 0
            duration: Theme.lightningOutDuration
            easing.type: Easing.InQuad
        }
    }

    // Made only while it flashes.
    // qmllint disable unqualified
    Loader {
        anchors.fill: parent
        active: overlay.flash
        sourceComponent: Item {
            CardRing {
                objectName: "lightningRing"
                anchors.fill: parent
                visible: overlay.flash
                opacity: 0.95 * overlay.level
                lineWidth: Theme.lightningRingWidth
                startColor: Theme.lightningBlue
                middleColor: Theme.lightningViolet
                middlePosition: 0.5
                endColor: Theme.lightningGold
                glowColor: Theme.lightningBlue
                glowStrength: 0.8 * overlay.level
                glowRadius: Theme.lightningGlowRadius
            }
        }
    }
    // qmllint enable unqualified
    StarburstView {
        id: stars
        anchors.fill: parent
    }
}
