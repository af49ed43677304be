pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Quillmere.UI
import "OutlinePaths.js" as OutlinePaths

// A ring along the inside of the card's rounded edge, filled with a gradient from the
// top-leading to the bottom-trailing corner, with a glow of `glowColor` around it. Qt
// Quick here has no blur, so the glow is a few widening rings whose opacities add up
// to `glowStrength`.
Item {
    id: ring

    property real lineWidth: Theme.swapRingWidth
    property color startColor
    // Two colours: leave the middle at the end colour.
    property color middleColor: endColor
    property real middlePosition: 1
    property color endColor
    property color glowColor
    property real glowStrength: 0
    property real glowRadius: 0

    readonly property int glowLayers: 3

    Repeater {
        model: ring.glowLayers
        Rectangle {
            required property int index
            readonly property real spread: ring.glowRadius * (index + 1) / ring.glowLayers
            visible: ring.glowStrength > 0
            x: -spread
            y: -spread
            width: ring.width + 2 * spread
            height: ring.height + 2 * spread
            radius: Theme.cardRadius + spread
            color: "transparent"
            border.width: ring.lineWidth + 2 * spread
            border.color: Theme.withAlpha(ring.glowColor, ring.glowStrength / ring.glowLayers)
        }
    }

    Shape {
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            // The inner outline cuts the middle out of the outer one.
            fillRule: ShapePath.OddEvenFill
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: ring.width
                y2: ring.height
                GradientStop { position: 0; color: ring.startColor }
                GradientStop { position: ring.middlePosition; color: ring.middleColor }
                GradientStop { position: 1; color: ring.endColor }
            }
            PathSvg {
                path: OutlinePaths.roundedRect(0, 0, ring.width, ring.height, Theme.cardRadius) + " "
                      + OutlinePaths.roundedRect(ring.lineWidth, ring.lineWidth, ring.width - 2 * ring.lineWidth,
                                                 ring.height - 2 * ring.lineWidth, Theme.cardRadius - ring.lineWidth)
            }
        }
    }
}
