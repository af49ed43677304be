import QtQuick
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

    // Its paths, made afresh each time the symbol enters a window (a popup opened again): Qt's
    // software renderer can crash when a shape that left a window gets a new node where its
    // old one lay. One loader, its file by name, where one for each way of drawing held a
    // component each in every symbol of hundreds of cards.
    Loader {
        property string loaded
        readonly property string file: !symbol.inWindow ? ""
                                     : symbol.graded ? "SymbolGradient.qml"
                                     : symbol.softwareRendered ? "SymbolPainting.qml" : "SymbolShape.qml"

        function load() {
            if (loaded === file)
                return
            loaded = file
            if (file.length === 0)
                source = ""
            else
                setSource(file, {symbol: symbol})
        }
        onFileChanged: load()
        // A symbol made inside a window already: its file is there before any change.
        Component.onCompleted: load()
    }
}
