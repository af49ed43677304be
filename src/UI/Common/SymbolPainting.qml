import QtQuick
import Quillmere.UI

// A symbol's paths painted, for Qt's software renderer: it paints a shape wholly outside what
// it draws again (clipped off, as a reply scrolled under a chat's composer is) with no clip
// at all, over what covers it, where this item keeps to what is drawn. Made by a Symbol.
PaintedSymbol {
    id: painting

    required property Symbol symbol

    objectName: "symbolShape"
    width: painting.symbol.width
    height: painting.symbol.height
    visible: painting.symbol.shape !== null
    fillPath: painting.symbol.shape && painting.symbol.shape.f ? painting.symbol.shape.f : ""
    cutPath: painting.symbol.shape && painting.symbol.shape.c ? painting.symbol.shape.c : ""
    strokePath: painting.symbol.strokePath
    color: painting.symbol.color
    lineWidth: painting.symbol.lineWidth
}
