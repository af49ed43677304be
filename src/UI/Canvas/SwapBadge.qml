import QtQuick
import Quillmere.UI

// The capsule that names a swap: the two-way arrow and a word, in black on `fill`.
Item {
    id: badge

    property string text
    property color fill: Theme.accent

    implicitWidth: capsule.width
    implicitHeight: capsule.height

    SoftShadow {
        anchors.fill: capsule
        cornerRadius: capsule.radius
        blur: Theme.swapBadgeShadowBlur
        offsetY: Theme.swapBadgeShadowOffsetY
        strength: Theme.swapBadgeShadowStrength
    }
    Rectangle {
        id: capsule
        width: row.implicitWidth + 2 * Theme.swapBadgePaddingH
        height: row.implicitHeight + 2 * Theme.swapBadgePaddingV
        radius: height / 2
        color: badge.fill

        Row {
            id: row
            anchors.centerIn: parent
            spacing: Theme.swapBadgeSpacing
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.left.arrow.right"
                size: Theme.swapBadgeSymbolSize
                weight: Font.Bold
                color: Theme.textOnAccent
            }
            PlainLabel {
                objectName: "swapBadgeText"
                anchors.verticalCenter: parent.verticalCenter
                text: badge.text
                font.pixelSize: Theme.fontFootnote
                font.weight: Font.Bold
                color: Theme.textOnAccent
            }
        }
    }
}
