.pragma library

// The symbols the views name, drawn for this application on a 16-point grid in SVG
// path syntax (see Common/SYMBOLS.md for their licence). "s": stroked lines, "f":
// filled shapes, "c": shapes cut out of the fill.
var circle = "M8 1 A7 7 0 1 0 8.01 1 Z"

var paths = {
    "xmark": { s: "M4 4 L12 12 M12 4 L4 12" },
    "plus": { s: "M8 2.5 V13.5 M2.5 8 H13.5" },
    "chevron.down": { s: "M3.5 6 L8 10.5 L12.5 6" },
    "ellipsis": { f: "M1.7 8 A1.3 1.3 0 1 0 4.3 8 A1.3 1.3 0 1 0 1.7 8 Z M6.7 8 A1.3 1.3 0 1 0 9.3 8 A1.3 1.3 0 1 0 6.7 8 Z M11.7 8 A1.3 1.3 0 1 0 14.3 8 A1.3 1.3 0 1 0 11.7 8 Z" },
    "info.circle.fill": { f: circle, c: "M7.2 6.8 H8.8 V12 H7.2 Z M7 4.4 A1 1 0 1 0 9 4.4 A1 1 0 1 0 7 4.4 Z" },
    "checkmark.circle.fill": { f: circle, c: "M4.4 8.2 L5.5 7.1 L7.2 8.8 L10.6 5.3 L11.7 6.4 L7.2 11 Z" },
    "exclamationmark.triangle.fill": { f: "M8 1.3 L15.2 14.2 H0.8 Z", c: "M7.2 5.4 H8.8 L8.5 10 H7.5 Z M7.1 12 A0.9 0.9 0 1 0 8.9 12 A0.9 0.9 0 1 0 7.1 12 Z" },
    "xmark.octagon.fill": { f: "M5.1 1 H10.9 L15 5.1 V10.9 L10.9 15 H5.1 L1 10.9 V5.1 Z", c: "M4.9 6 L6 4.9 L8 6.9 L10 4.9 L11.1 6 L9.1 8 L11.1 10 L10 11.1 L8 9.1 L6 11.1 L4.9 10 L6.9 8 Z" },
    "wand.and.stars": { s: "M2.5 13.5 L10 6", f: "M12 1 L12.8 3.2 L15 4 L12.8 4.8 L12 7 L11.2 4.8 L9 4 L11.2 3.2 Z M5 1.5 L5.5 3 L7 3.5 L5.5 4 L5 5.5 L4.5 4 L3 3.5 L4.5 3 Z" },
    "folder.fill": { f: "M1.5 3 H6 L7.5 4.5 H14.5 V13 H1.5 Z" },
    "folder": { s: "M1.5 3 H6 L7.5 4.5 H14.5 V13 H1.5 Z" },
    "square.grid.2x2": { s: "M2.5 2.5 H7 V7 H2.5 Z M9 2.5 H13.5 V7 H9 Z M2.5 9 H7 V13.5 H2.5 Z M9 9 H13.5 V13.5 H9 Z" },
    "rectangle.leadinghalf.inset.filled": { s: "M1.5 3 H14.5 V13 H1.5 Z", f: "M3.2 4.7 H8 V11.3 H3.2 Z" },
    "rectangle.split.2x1": { s: "M1.5 3 H14.5 V13 H1.5 Z M8 3 V13" },
    "rectangle.split.3x1": { s: "M1.5 3 H14.5 V13 H1.5 Z M5.8 3 V13 M10.2 3 V13" },
    "rectangle.grid.1x2": { s: "M2 2 H14 V14 H2 Z M2 8 H14" },
    "rectangle.3.group": { s: "M1.5 2 H7 V7 H1.5 Z M9 2 H14.5 V7 H9 Z M4.5 9 H11.5 V14 H4.5 Z" },
    "arrow.up.and.down.and.arrow.left.and.right": { s: "M8 1.5 V14.5 M1.5 8 H14.5 M6 3.5 L8 1.5 L10 3.5 M6 12.5 L8 14.5 L10 12.5 M3.5 6 L1.5 8 L3.5 10 M12.5 6 L14.5 8 L12.5 10" },
    "pencil": { s: "M3 13 L3.6 10.4 L11 3 L13 5 L5.6 12.4 Z" },
    "trash": { s: "M2.5 4 H13.5 M6 4 V2.5 H10 V4 M4 4 L4.8 14 H11.2 L12 4 M6.8 6.5 V11.5 M9.2 6.5 V11.5" },
    "exclamationmark.bubble": { s: "M2 2.5 H14 V11 H8 L5 14 V11 H2 Z", f: "M7.3 4 H8.7 L8.4 7.6 H7.6 Z M7.2 9.2 A0.8 0.8 0 1 0 8.8 9.2 A0.8 0.8 0 1 0 7.2 9.2 Z" },
    "gearshape.fill": { f: "M8 1 L9.3 2.8 L11.5 2 L11.8 4.2 L14 4.5 L13.2 6.7 L15 8 L13.2 9.3 L14 11.5 L11.8 11.8 L11.5 14 L9.3 13.2 L8 15 L6.7 13.2 L4.5 14 L4.2 11.8 L2 11.5 L2.8 9.3 L1 8 L2.8 6.7 L2 4.5 L4.2 4.2 L4.5 2 L6.7 2.8 Z", c: "M5.8 8 A2.2 2.2 0 1 0 10.2 8 A2.2 2.2 0 1 0 5.8 8 Z" },
    "globe": { s: "M1.5 8 A6.5 6.5 0 1 0 14.5 8 A6.5 6.5 0 1 0 1.5 8 Z M1.5 8 H14.5 M8 1.5 C4.8 4.5 4.8 11.5 8 14.5 M8 1.5 C11.2 4.5 11.2 11.5 8 14.5" },
    "camera.viewfinder": { s: "M1.5 5 V1.5 H5 M11 1.5 H14.5 V5 M14.5 11 V14.5 H11 M5 14.5 H1.5 V11", f: "M4.3 6 H6.3 L7.1 4.8 H8.9 L9.7 6 H11.7 V11.2 H4.3 Z", c: "M6.6 8.5 A1.4 1.4 0 1 0 9.4 8.5 A1.4 1.4 0 1 0 6.6 8.5 Z" },
    "arrow.left.arrow.right.square.fill": { f: "M3 1 H13 Q15 1 15 3 V13 Q15 15 13 15 H3 Q1 15 1 13 V3 Q1 1 3 1 Z", c: "M4 5.3 H10 V3.8 L12.6 6 L10 8.2 V6.7 H4 Z M12 9.3 H6 V7.8 L3.4 10 L6 12.2 V10.7 H12 Z" },
    "line.3.horizontal": { s: "M2.5 4.5 H13.5 M2.5 8 H13.5 M2.5 11.5 H13.5" },
    "rectangle.topthird.inset.filled": { s: "M1.5 2.5 H14.5 V13.5 H1.5 Z", f: "M3 4 H13 V6.6 H3 Z" },
    "command": { s: "M6 6 V10 H10 V6 Z M6 6 H4.5 A1.5 1.5 0 1 1 6 4.5 Z M10 6 V4.5 A1.5 1.5 0 1 1 11.5 6 Z M10 10 H11.5 A1.5 1.5 0 1 1 10 11.5 Z M6 10 V11.5 A1.5 1.5 0 1 1 4.5 10 Z" },
    "arrow.left.arrow.right": { s: "M2 5.5 H13 M10.5 3 L13 5.5 L10.5 8 M14 10.5 H3 M5.5 8 L3 10.5 L5.5 13" },
    "arrow.uturn.backward": { s: "M5.5 3 L2.5 6 L5.5 9 M2.5 6 H10 A3.5 3.5 0 0 1 10 13 H7" },
    "arrow.triangle.2.circlepath": { s: "M13 7 A5 5 0 0 0 3.7 5 M3 9 A5 5 0 0 0 12.3 11", f: "M2.2 2.8 L5.6 5.9 L1.8 6.6 Z M13.8 13.2 L10.4 10.1 L14.2 9.4 Z" },
    "arrow.down.right.and.arrow.up.left.rectangle": { s: "M1.5 3 H14.5 V13 H1.5 Z M4.3 5.3 L7 8 M7 5.8 V8 H4.8 M11.7 10.7 L9 8 M9 10.2 V8 H11.2" },
    "terminal.fill": { f: "M1 2.5 H15 V13.5 H1 Z", c: "M3.5 5.3 L4.4 4.4 L7.6 7.6 L4.4 10.8 L3.5 9.9 L5.8 7.6 Z M8 10 H12 V11.3 H8 Z" },
    "sparkle": { f: "M8 1 C8.6 5.2 10.8 7.4 15 8 C10.8 8.6 8.6 10.8 8 15 C7.4 10.8 5.2 8.6 1 8 C5.2 7.4 7.4 5.2 8 1 Z" },
    "chevron.left.forwardslash.chevron.right": { s: "M5 4.5 L1.5 8 L5 11.5 M11 4.5 L14.5 8 L11 11.5 M9.5 3 L6.5 13" },
    "diamond.fill": { f: "M8 1 L15 8 L8 15 L1 8 Z" },
    "cube.fill": { f: "M8 1 L14.5 4.5 V11.5 L8 15 L1.5 11.5 V4.5 Z", c: "M8 8.6 L14.5 4.9 V5.7 L8.4 9.2 V15 H7.6 V9.2 L1.5 5.7 V4.9 Z" },
    "square.and.pencil": { s: "M7 2.5 H2.5 V13.5 H13.5 V9 M6 10 L6.5 7.5 L12 2 L14 4 L8.5 9.5 Z" },
    "xmark.diamond.fill": { f: "M8 1 L15 8 L8 15 L1 8 Z", c: "M5.4 6.3 L6.3 5.4 L8 7.1 L9.7 5.4 L10.6 6.3 L8.9 8 L10.6 9.7 L9.7 10.6 L8 8.9 L6.3 10.6 L5.4 9.7 L7.1 8 Z" },
    "photo": { s: "M1.5 2.5 H14.5 V13.5 H1.5 Z M1.5 11 L5.5 7 L9 10.5 L11 8.5 L14.5 12", f: "M9.8 5.5 A1.2 1.2 0 1 0 12.2 5.5 A1.2 1.2 0 1 0 9.8 5.5 Z" },
    "arrow.up.left.and.arrow.down.right": { s: "M3.5 3.5 L12.5 12.5 M3.5 8 V3.5 H8 M12.5 8 V12.5 H8" },
    "arrow.down.right.and.arrow.up.left": { s: "M2.5 2.5 L7 7 M7 3.5 V7 H3.5 M13.5 13.5 L9 9 M9 12.5 V9 H12.5" },
    "text.cursor": { s: "M5.5 2 H7 A1 1 0 0 1 8 3 V13 A1 1 0 0 1 7 14 H5.5 M10.5 2 H9 A1 1 0 0 0 8 3 M8 13 A1 1 0 0 0 9 14 H10.5" },
    "cursorarrow.click.2": { f: "M6 6 L6 14.8 L8.1 12.7 L9.8 15.8 L11.2 15.1 L9.6 12.1 L12.6 12.1 Z", s: "M6 1.5 V3.5 M2.6 2.9 L4 4.3 M1.5 6.3 H3.5 M9.4 2.9 L8 4.3" },
    "paperclip": { s: "M10.5 5 L5.8 9.7 A1.4 1.4 0 0 0 7.8 11.7 L12.3 7.2 A2.8 2.8 0 0 0 8.3 3.2 L3.6 7.9 A4.2 4.2 0 0 0 9.6 13.9 L13.5 10" },
    "clock.fill": { f: circle, c: "M7.3 3.5 H8.7 V7.4 L11 9.7 L10 10.7 L7.3 8 Z" }
}

function lookup(name) {
    return paths[name] || null
}
