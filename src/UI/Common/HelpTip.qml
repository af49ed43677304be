import QtQuick
import QtQuick.Controls.Basic

// A control's help text, shown as plain text when the pointer rests on it.
ToolTip {
    id: tip

    delay: 600
    contentItem: PlainLabel {
        text: tip.text
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: "#1b252f"
        radius: 6
        border.color: Qt.rgba(1, 1, 1, 0.14)
    }
}
