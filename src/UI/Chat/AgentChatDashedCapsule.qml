import QtQuick
import QtQuick.Shapes
import Quillmere.UI

// A capsule's outline dashed 3 points on, 2 off: a switch waiting to happen.
Shape {
    id: capsule

    property color stroke

    antialiasing: true
    ShapePath {
        strokeColor: capsule.stroke
        strokeWidth: 1
        fillColor: "transparent"
        strokeStyle: ShapePath.DashLine
        dashPattern: [3, 2]
        PathSvg {
            path: {
                const r = Math.max(0, capsule.height / 2 - 0.5), w = capsule.width, h = capsule.height
                return "M " + (r + 0.5) + " 0.5 H " + (w - r - 0.5) + " A " + r + " " + r + " 0 0 1 " + (w - r - 0.5) + " " + (h - 0.5)
                     + " H " + (r + 0.5) + " A " + r + " " + r + " 0 0 1 " + (r + 0.5) + " 0.5 Z"
            }
        }
    }
}
