import QtQuick
import Quillmere.UI

// The top-right rail: one card for the newest attention event whose card is still up.
// The slot is one card that changes in place; only going from empty to a card and back
// fades it (and, with full motion, slides it from and to the trailing edge). Empty, the
// rail takes no space.
Item {
    id: rail

    readonly property var attention: Env.attention
    readonly property bool shown: rail.attention !== null && rail.attention.hasCard
    readonly property var change: Env.spring(0.4, 0.85)
    readonly property real slide: Env.reduceMotion ? 0 : Theme.attentionCardWidth

    objectName: "attentionRail"
    implicitWidth: card.visible ? Theme.attentionCardWidth : 0
    implicitHeight: card.visible ? card.height : 0

    AttentionCard {
        id: card

        attention: rail.attention
        width: Theme.attentionCardWidth
        enabled: rail.shown
        visible: opacity > 0
        opacity: rail.shown ? 1 : 0
        x: rail.shown ? 0 : rail.slide

        Behavior on opacity {
            NumberAnimation { duration: Theme.attentionCardTransitionDuration; easing.type: Easing.OutQuad }
        }
        Behavior on x {
            enabled: !Env.reduceMotion
            NumberAnimation { duration: Theme.attentionCardTransitionDuration; easing.type: Easing.OutQuad }
        }
        Behavior on height {
            NumberAnimation { duration: rail.change.duration; easing: rail.change.easing }
        }
    }
}
