import QtQuick
import QtQuick.Controls.Basic

// A menu entry with a symbol whose text may come from outside: drawn as plain text.
MenuItem {
    id: item

    property string symbol
    property bool destructive: false

    // Made at once rather than deferred: the symbol takes the label's colour by id.
    contentItem: Row { // qmllint disable deferred-property-id
        spacing: Theme.iconLabelSpacingWide
        leftPadding: item.checkable ? item.indicator.width + item.spacing : 0
        opacity: item.enabled ? 1 : 0.4

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: item.symbol
            size: 11
            color: label.color
            visible: item.symbol.length > 0
        }
        PlainLabel {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font.pixelSize: Theme.fontBody
            color: item.destructive ? Theme.destructiveText : (item.highlighted ? Theme.selectionText : Theme.controlText)
            elide: Text.ElideRight
        }
    }
}
