import QtQuick
import QtQuick.Shapes
import Quillmere.UI

// A bubble's ground: rounded 14 points at three corners and 4 at the bottom trailing one,
// where it points at its sender.
Shape {
    id: bubble

    property color fill
    property color outline
    readonly property real big: Math.min(14, width / 2, height / 2)
    readonly property real small: Math.min(4, width / 2, height / 2)

    antialiasing: true
    ShapePath {
        fillColor: bubble.fill
        strokeColor: bubble.outline
        strokeWidth: 1
        PathSvg {
            path: {
                const w = bubble.width - 0.5, h = bubble.height - 0.5, b = bubble.big, s = bubble.small, o = 0.5
                return "M " + (o + b) + " " + o + " H " + (w - b) + " A " + b + " " + b + " 0 0 1 " + w + " " + (o + b)
                     + " V " + (h - s) + " A " + s + " " + s + " 0 0 1 " + (w - s) + " " + h
                     + " H " + (o + b) + " A " + b + " " + b + " 0 0 1 " + o + " " + (h - b)
                     + " V " + (o + b) + " A " + b + " " + b + " 0 0 1 " + (o + b) + " " + o + " Z"
            }
        }
    }
}
