import QtQuick
import Quillmere.UI

// One slot of the pill's stack, holding one panel with the stack's gap under it.
// A sliding slot grows from nothing as its panel moves in from the bottom edge with a
// fade, and collapses as the panel moves out the same way, so the items above glide
// instead of jumping; a slot that does not slide comes and goes at once. Only looks
// are animated: `shown` decides input at once, a leaving panel takes no input, and
// with reduced motion every change is final at once.
Item {
    id: slot

    property bool shown: false
    property bool slides: true
    // "duration" and "easing" of the slot's coming and going.
    property var motion: Env.easeInOut(0.25)
    property real gap: 8
    default property alias content: holder.data
    readonly property Item panel: holder.children.length > 0 ? holder.children[0] : null
    // 0 while gone, 1 while shown; in between while the panel comes or leaves. A
    // spring curve can swing a little past either end.
    property real reveal: shown ? 1 : 0
    readonly property real revealed: Math.max(0, Math.min(1, reveal))

    implicitWidth: panel ? panel.implicitWidth : 0
    implicitHeight: ((panel ? panel.implicitHeight : 0) + gap) * revealed
    visible: shown || revealed > 0
    enabled: shown

    Behavior on reveal {
        enabled: slot.slides && !Env.reduceMotion
        NumberAnimation {
            duration: slot.motion.duration
            easing: slot.motion.easing
        }
    }

    Item {
        id: holder
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: slot.gap
        height: slot.panel ? slot.panel.implicitHeight : 0
        opacity: slot.slides ? slot.revealed : 1
        transform: Translate { y: slot.slides ? (1 - slot.revealed) * 14 : 0 }
    }
}
