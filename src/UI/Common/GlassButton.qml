import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The white glass capsule of every button; `prominent` is the bright variant for the
// primary action of a group. Its label is plain text.
Button {
    id: control

    property bool prominent: false
    readonly property var press: Env.spring(0.25, 0.7)
    readonly property real fillOpacity: prominent ? (down ? 0.75 : 0.92) : (down ? 0.16 : 0.10)

    font.pixelSize: Theme.fontBody
    font.weight: Font.Medium
    leftPadding: 16
    rightPadding: 16
    topPadding: 9
    bottomPadding: 9
    scale: down ? 0.97 : 1
    opacity: enabled ? 1 : 0.45

    Behavior on scale {
        NumberAnimation { duration: control.press.duration; easing: control.press.easing }
    }

    contentItem: PlainLabel {
        text: control.text
        font: control.font
        color: control.prominent ? Theme.textOnAccent : Theme.textPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        objectName: "glassButtonCapsule"
        implicitHeight: 32
        radius: height / 2
        color: Theme.withAlpha(Theme.buttonFill, control.fillOpacity)
        border.width: 1
        border.color: control.prominent ? Theme.prominentButtonBorder : Theme.buttonBorder

        Behavior on color {
            ColorAnimation { duration: control.press.duration; easing: control.press.easing }
        }
    }
}
