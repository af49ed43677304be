import QtQuick
import "SymbolPaths.js" as SymbolPaths

// A named symbol in one colour, sized like text of `size` points. The weight
// thickens the strokes the way a heavier font would.
Item {
    id: symbol

    property string name
    property color color: Theme.textPrimary
    // When set, the symbol is filled with a gradient from `color` at the top-leading
    // corner to this colour at the bottom-trailing one.
    property color secondaryColor: "transparent"
    property real size: 13
    property int weight: Font.Normal

    readonly property var shape: SymbolPaths.lookup(name)

    implicitWidth: Math.round(size * 1.25)
    implicitHeight: implicitWidth

    onNameChanged: canvas.requestPaint()
    onColorChanged: canvas.requestPaint()
    onSecondaryColorChanged: canvas.requestPaint()
    onWeightChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const shape = symbol.shape
            if (!shape || width <= 0 || height <= 0)
                return
            ctx.scale(width / 16, height / 16)
            let paint = symbol.color
            if (symbol.secondaryColor.a > 0) {
                paint = ctx.createLinearGradient(0, 0, 16, 16)
                paint.addColorStop(0, symbol.color)
                paint.addColorStop(1, symbol.secondaryColor)
            }
            ctx.fillStyle = paint
            ctx.strokeStyle = paint
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.lineWidth = symbol.weight >= Font.Bold ? 2 : symbol.weight >= Font.DemiBold ? 1.7 : symbol.weight >= Font.Medium ? 1.5 : 1.3
            if (shape.f) {
                ctx.path = shape.f
                ctx.fill()
            }
            if (shape.c) {
                ctx.globalCompositeOperation = "destination-out"
                ctx.path = shape.c
                ctx.fill()
                ctx.globalCompositeOperation = "source-over"
            }
            if (shape.s) {
                ctx.path = shape.s
                ctx.stroke()
            }
        }
    }
}
