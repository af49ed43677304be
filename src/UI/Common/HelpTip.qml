import QtQuick
import QtQuick.Controls.Basic

// A control's help text, shown as plain text when the pointer rests on it.
ToolTip {
    id: tip

    delay: 600
    contentItem: PlainLabel {
        text: tip.text
        font.pixelSize: Theme.fontCaption
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: Theme.tooltipBackground
        radius: Theme.tooltipRadius
        border.color: Theme.tooltipBorder
    }
}
