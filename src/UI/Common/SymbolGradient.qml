import QtQuick

// A symbol filled with a gradient, which runs along the strokes too, where shape strokes
// cannot: the few graded symbols are painted. Made by a Symbol.
Canvas {
    id: canvas

    required property Symbol symbol

    readonly property var paintedShape: canvas.symbol.shape
    readonly property color startColor: canvas.symbol.color
    readonly property color endColor: canvas.symbol.secondaryColor
    readonly property real strokeWidth: canvas.symbol.lineWidth

    width: canvas.symbol.width
    height: canvas.symbol.height

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaintedShapeChanged: requestPaint()
    onStartColorChanged: requestPaint()
    onEndColorChanged: requestPaint()
    onStrokeWidthChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const shape = canvas.paintedShape
        if (!shape || width <= 0 || height <= 0)
            return
        ctx.scale(width / 16, height / 16)
        const paint = ctx.createLinearGradient(0, 0, 16, 16)
        paint.addColorStop(0, canvas.startColor)
        paint.addColorStop(1, canvas.endColor)
        ctx.fillStyle = paint
        ctx.strokeStyle = paint
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.lineWidth = canvas.strokeWidth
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
