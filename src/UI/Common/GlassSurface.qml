import QtQuick
import QtQuick.Shapes
import "OutlinePaths.js" as OutlinePaths

// The glass behind a panel, laid under its content. Qt Quick here has no backdrop
// blur, so active glass is the translucent variant: a black tint, a faint material
// over it and a border bright at the top-leading corner. Inactive glass is opaque.
Item {
    id: glass

    property real cornerRadius: Theme.panelRadius
    property real tintOpacity: 0.42
    property bool active: true
    // A band across the top (a header) in `bandColor` over the glass, drawn as part of the
    // fill: a layer of its own would need a clip to round only its upper corners, and a
    // clip keeps each panel's parts out of one another's batches.
    property real bandHeight: 0
    property color bandColor: "transparent"

    // The black tint with the faint material over it, drawn as the one layer they
    // make together, so each panel blends once.
    readonly property real materialOpacity: 0.12
    readonly property real combinedOpacity: 1 - (1 - tintOpacity) * (1 - materialOpacity)
    readonly property color fillColor: active ? Theme.glassFill(materialOpacity, combinedOpacity) : Theme.glassOpaqueFill
    // The band laid over the fill, as the one colour the two blend to.
    readonly property color bandOverFill: Theme.over(bandColor, fillColor)
    readonly property bool banded: bandHeight > 0 && height > 0
    readonly property real bandEnd: banded ? Math.min(1, bandHeight / height) : 0

    Rectangle {
        objectName: "glassFill"
        anchors.fill: parent
        radius: glass.cornerRadius
        color: glass.fillColor
        // Two stops at the band's end make its lower edge as sharp as the band's own; the
        // second lies a hair below, as stops at one position may be taken in either order.
        gradient: glass.banded ? bandGradient : undefined
        border.width: glass.active ? 0 : 1
        border.color: Theme.glassBorder

        Gradient {
            id: bandGradient
            GradientStop { position: 0; color: glass.bandOverFill }
            GradientStop { position: glass.bandEnd; color: glass.bandOverFill }
            GradientStop { position: glass.bandEnd + 1e-6; color: glass.fillColor }
            GradientStop { position: 1; color: glass.fillColor }
        }
    }
    // The rim: a one-point ring filled with the diagonal gradient. Geometry rather than
    // a painted canvas, so hundreds of panels hold no image each.
    Shape {
        objectName: "glassRim"
        anchors.fill: parent
        visible: glass.active && width > 2 && height > 2
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: glass.width
                y2: glass.height
                GradientStop { position: 0; color: Theme.glassRimBright }
                GradientStop { position: 1; color: Theme.glassRimFaint }
            }
            PathSvg {
                path: {
                    const r = Math.min(glass.cornerRadius, glass.width / 2, glass.height / 2)
                    return OutlinePaths.roundedRect(0, 0, glass.width, glass.height, r + 0.5) + " "
                         + OutlinePaths.roundedRect(1, 1, glass.width - 2, glass.height - 2, r - 0.5)
                }
            }
        }
    }
}
