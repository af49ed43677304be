import QtQuick

// One row of the welcome and finish pages: a symbol in a fixed column, then its text.
Row {
    id: row

    property string symbol
    property string text
    property real symbolSize: 14
    property real columnWidth: 24
    // The widest the row may grow; the text wraps beyond it.
    property real maximumWidth: 480

    spacing: 12

    Item {
        width: row.columnWidth
        height: label.height

        Symbol {
            anchors.centerIn: parent
            name: row.symbol
            size: row.symbolSize
            weight: Font.DemiBold
            color: Qt.rgba(0.65, 0.9, 1.0, 1)
        }
    }
    PlainLabel {
        id: label
        width: Math.min(implicitWidth, row.maximumWidth - row.columnWidth - row.spacing)
        text: row.text
        font.pixelSize: 13
        color: Qt.rgba(1, 1, 1, 0.85)
        wrapMode: Text.Wrap
    }
}
