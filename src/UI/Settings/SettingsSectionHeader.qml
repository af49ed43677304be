import QtQuick
import Quillmere.UI

// The title every section opens with, beside its symbol.
Row {
    property string title
    property string symbol

    spacing: Theme.iconLabelSpacing

    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: parent.symbol
        size: Theme.fontBody
        weight: Font.DemiBold
        color: Theme.textStrong
    }
    PlainLabel {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.title
        font.pixelSize: Theme.fontBody
        font.weight: Font.DemiBold
        color: Theme.textStrong
    }
}
