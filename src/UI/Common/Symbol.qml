import QtQuick
import QtQuick.Shapes
import Quillmere.UI
import "SymbolPaths.js" as SymbolPaths

// A named symbol in one colour, sized like text of `size` points. The weight
// thickens the strokes the way a heavier font would. Drawn as Qt Quick Shapes
// geometry (on the software renderer, as painted paths), so the many symbols of many
// cards hold no image each.
WindowedItem {
    id: symbol

    property string name
    property color color: Theme.textPrimary
    // When set, the symbol is filled with a gradient from `color` at the top-leading
    // corner to this colour at the bottom-trailing one.
    property color secondaryColor: "transparent"
    property real size: 13
    property int weight: Font.Normal

    readonly property var shape: SymbolPaths.lookup(name)
    readonly property bool graded: secondaryColor.a > 0
    readonly property real lineWidth: weight >= Font.Bold ? 2 : weight >= Font.DemiBold ? 1.7 : weight >= Font.Medium ? 1.5 : 1.3
    // The cut-outs lie inside the fill, so filling both even-odd leaves them open.
    readonly property string fillPath: shape && shape.f ? (shape.c ? shape.f + " " + shape.c : shape.f) : ""
    readonly property string strokePath: shape && shape.s ? shape.s : ""

    implicitWidth: Math.round(size * 1.25)
    implicitHeight: implicitWidth

    // On the symbol's 16-point grid, scaled to its size. A shape is made afresh each time
    // the symbol enters a window (a popup opened again): Qt's software renderer can crash
    // when a shape that left a window gets a new node where its old one lay. Loaders
    // rather than repeaters: a card shows several symbols, and a repeater's model each
    // would cost hundreds of cards more than their shapes. A loader cannot take bound
    // components, so the shapes read the symbol's id from outside their own.
    // qmllint disable unqualified
    Loader {
        active: symbol.inWindow && !symbol.graded && !symbol.softwareRendered

        sourceComponent: Shape {
            objectName: "symbolShape"
            width: 16
            height: 16
            visible: !symbol.graded && symbol.shape !== null && symbol.width > 0 && symbol.height > 0
            antialiasing: true
            transform: Scale { xScale: symbol.width / 16; yScale: symbol.height / 16 }

            ShapePath {
                strokeWidth: -1
                strokeColor: "transparent"
                fillColor: symbol.fillPath.length > 0 ? symbol.color : "transparent"
                fillRule: symbol.shape && symbol.shape.c ? ShapePath.OddEvenFill : ShapePath.WindingFill
                PathSvg { path: symbol.fillPath }
            }
            ShapePath {
                fillColor: "transparent"
                strokeColor: symbol.strokePath.length > 0 ? symbol.color : "transparent"
                strokeWidth: symbol.lineWidth
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin
                PathSvg { path: symbol.strokePath }
            }
        }
    }

    // Qt's software renderer paints a shape wholly outside what it draws again (clipped off,
    // as a reply scrolled under a chat's composer is) with no clip at all, over what covers
    // it: there the paths are painted by an item that keeps to what is drawn.
    Loader {
        active: symbol.inWindow && !symbol.graded && symbol.softwareRendered

        sourceComponent: PaintedSymbol {
            objectName: "symbolShape"
            width: symbol.width
            height: symbol.height
            visible: symbol.shape !== null
            fillPath: symbol.shape && symbol.shape.f ? symbol.shape.f : ""
            cutPath: symbol.shape && symbol.shape.c ? symbol.shape.c : ""
            strokePath: symbol.strokePath
            color: symbol.color
            lineWidth: symbol.lineWidth
        }
    }

    // A gradient runs along the strokes too, which shape strokes cannot; the few
    // graded symbols are painted instead.
    Loader {
        active: symbol.graded

        sourceComponent: Canvas {
            readonly property var paintedShape: symbol.shape
            readonly property color startColor: symbol.color
            readonly property color endColor: symbol.secondaryColor
            readonly property real strokeWidth: symbol.lineWidth

            width: symbol.width
            height: symbol.height

            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaintedShapeChanged: requestPaint()
            onStartColorChanged: requestPaint()
            onEndColorChanged: requestPaint()
            onStrokeWidthChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const shape = symbol.shape
                if (!shape || width <= 0 || height <= 0)
                    return
                ctx.scale(width / 16, height / 16)
                const paint = ctx.createLinearGradient(0, 0, 16, 16)
                paint.addColorStop(0, symbol.color)
                paint.addColorStop(1, symbol.secondaryColor)
                ctx.fillStyle = paint
                ctx.strokeStyle = paint
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                ctx.lineWidth = symbol.lineWidth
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
    // qmllint enable unqualified
}
