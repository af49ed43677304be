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

    spacing: Theme.itemSpacingLoose

    Item {
        width: row.columnWidth
        height: label.height

        Symbol {
            anchors.centerIn: parent
            name: row.symbol
            size: row.symbolSize
            weight: Font.DemiBold
            color: Theme.onboardingSymbol
        }
    }
    PlainLabel {
        id: label
        width: Math.min(implicitWidth, row.maximumWidth - row.columnWidth - row.spacing)
        text: row.text
        font.pixelSize: Theme.fontBody
        color: Theme.textFeature
        wrapMode: Text.Wrap
    }
}
