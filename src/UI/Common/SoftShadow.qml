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

    // Three layers, each spread a third further; made as three items rather than by a
    // repeater, which would cost each of hundreds of cards a model of its own.
    readonly property int layers: 3

    component Layer: Rectangle {
        required property int index
        readonly property real spread: shadow.blur * (index + 1) / shadow.layers
        x: -spread / 2
        y: shadow.offsetY - spread / 2
        width: shadow.width + spread
        height: shadow.height + spread
        radius: shadow.cornerRadius + spread / 2
        color: Theme.withAlpha(Theme.shadow, shadow.strength / shadow.layers)
    }
    Layer { index: 0 }
    Layer { index: 1 }
    Layer { index: 2 }
}
