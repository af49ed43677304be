import QtQuick
import QtQuick.Shapes

// A symbol's paths as Qt Quick Shapes geometry, on the symbol's 16-point grid scaled to its
// size, so the many symbols of many cards hold no image each. Made by a Symbol.
Shape {
    id: shape

    required property Symbol symbol

    objectName: "symbolShape"
    width: 16
    height: 16
    visible: shape.symbol.shape !== null && shape.symbol.width > 0 && shape.symbol.height > 0
    antialiasing: true
    transform: Scale { xScale: shape.symbol.width / 16; yScale: shape.symbol.height / 16 }

    ShapePath {
        strokeWidth: -1
        strokeColor: "transparent"
        fillColor: shape.symbol.fillPath.length > 0 ? shape.symbol.color : "transparent"
        fillRule: shape.symbol.shape && shape.symbol.shape.c ? ShapePath.OddEvenFill : ShapePath.WindingFill
        PathSvg { path: shape.symbol.fillPath }
    }
    ShapePath {
        fillColor: "transparent"
        strokeColor: shape.symbol.strokePath.length > 0 ? shape.symbol.color : "transparent"
        strokeWidth: shape.symbol.lineWidth
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        PathSvg { path: shape.symbol.strokePath }
    }
}
