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

    // The black tint with the faint material over it, drawn as the one layer they
    // make together, so each panel blends once.
    readonly property real materialOpacity: 0.12
    readonly property real combinedOpacity: 1 - (1 - tintOpacity) * (1 - materialOpacity)

    Rectangle {
        objectName: "glassFill"
        anchors.fill: parent
        radius: glass.cornerRadius
        color: glass.active
            ? Theme.glassFill(glass.materialOpacity, glass.combinedOpacity)
            : Theme.glassOpaqueFill
        border.width: glass.active ? 0 : 1
        border.color: Theme.glassBorder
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
