import QtQuick
import Quillmere.UI

// Over the card a dragged card would swap with: a lavender ring and the "Swap" badge,
// which springs in from 80 % while `shown` holds. Takes no mouse events.
Item {
    id: highlight

    property bool shown: false

    readonly property var spring: Env.spring(0.26, 0.7)
    // 0 hidden, 1 shown; the spring may carry it past either end.
    property real level: shown ? 1 : 0
    readonly property real presence: Math.max(0, Math.min(1, level))

    objectName: "swapTargetHighlight"

    Behavior on level {
        NumberAnimation { duration: highlight.spring.duration; easing: highlight.spring.easing }
    }

    // Made only while it shows.
    // qmllint disable unqualified
    Loader {
        anchors.fill: parent
        active: highlight.level > 0
        sourceComponent: Item {
            CardRing {
                objectName: "swapTargetRing"
                anchors.fill: parent
                visible: opacity > 0
                opacity: highlight.presence
                startColor: Theme.accent
                endColor: Theme.accent
                glowColor: Theme.accent
                glowStrength: 0.85
                glowRadius: Theme.swapTargetGlowRadius
            }
            SwapBadge {
                objectName: "swapTargetBadge"
                anchors.centerIn: parent
                visible: opacity > 0
                opacity: highlight.presence
                scale: 0.8 + 0.2 * highlight.level
                text: qsTr("Swap")
                fill: Theme.accent
            }
        }
    }
    // qmllint enable unqualified
}
