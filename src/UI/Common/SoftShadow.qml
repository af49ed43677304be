pragma ComponentBehavior: Bound
import QtQuick

// A soft shadow under a rounded panel. Qt Quick here has no blur effect, so the
// shadow is a few widening rounded layers whose opacities add up to `opacity`.
Item {
    id: shadow

    property real cornerRadius: Theme.panelRadius
    property real blur: 18
    property real offsetY: 8
    property real strength: 0.35

    readonly property int layers: 3

    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / shadow.layers
            x: -spread / 2
            y: shadow.offsetY - spread / 2
            width: shadow.width + spread
            height: shadow.height + spread
            radius: shadow.cornerRadius + spread / 2
            color: Theme.withAlpha(Theme.shadow, shadow.strength / shadow.layers)
        }
    }
}
