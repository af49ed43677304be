import QtQuick
import Quillmere.UI

// The canvas's transient hint, with the offer to place cards by hand when the hint
// makes it, and a close button.
Item {
    id: capsule

    readonly property var canvas: Env.canvas

    objectName: "hintCapsule"
    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 18

    // The hint would otherwise clear itself while the user reads it and reaches for its
    // button, and the click would land on the card beneath.
    readonly property bool pointerRests: hover.hovered && capsule.visible

    onPointerRestsChanged: capsule.canvas.holdHint(capsule.pointerRests)

    HoverHandler {
        id: hover
    }

    SoftShadow {
        anchors.fill: parent
        cornerRadius: Theme.hintCapsuleRadius
        blur: 16
        offsetY: 6
        strength: 0.32
    }
    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.hintCapsuleRadius
        tintOpacity: 0.5
        active: true
    }

    Row {
        id: row
        x: 14
        y: 9
        spacing: Theme.itemSpacing

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.left.arrow.right.square.fill"
            size: 13
            weight: Font.DemiBold
            color: Theme.accent
        }
        PlainLabel {
            objectName: "hintMessage"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 420)
            text: capsule.canvas.hintMessage
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontFootnote
            font.weight: Font.Medium
            color: Theme.textStrong
        }
        Rectangle {
            objectName: "placeCardsMyself"
            anchors.verticalCenter: parent.verticalCenter
            visible: capsule.canvas.hintOffersManualLayout
            width: manualLabel.implicitWidth + 20
            height: manualLabel.implicitHeight + 10
            radius: height / 2
            color: Theme.accent
            Text {
                id: manualLabel
                anchors.centerIn: parent
                text: "Place cards myself"
                font.pixelSize: Theme.fontCaption
                font.weight: Font.DemiBold
                color: Theme.textOnAccent
            }
            MouseArea {
                anchors.fill: parent
                onClicked: capsule.canvas.placeCardsMyself()
            }
        }
        Item {
            objectName: "dismissHint"
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            Symbol {
                anchors.centerIn: parent
                name: "xmark"
                size: 9
                weight: Font.Bold
                color: Theme.textTertiary
            }
            MouseArea {
                id: dismissArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: capsule.canvas.dismissHint()
            }
            HelpTip {
                text: "Dismiss"
                visible: dismissArea.containsMouse
            }
        }
    }
}
