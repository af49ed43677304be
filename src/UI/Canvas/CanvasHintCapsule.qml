import QtQuick
import Quillmere.Env

// The canvas's transient hint, with the offer to place cards by hand when the hint
// makes it, and a close button.
Item {
    id: capsule

    readonly property var canvas: Env.canvas

    objectName: "hintCapsule"
    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 18

    SoftShadow {
        anchors.fill: parent
        cornerRadius: 18
        blur: 16
        offsetY: 6
        strength: 0.32
    }
    GlassSurface {
        anchors.fill: parent
        cornerRadius: 18
        tintOpacity: 0.5
        active: true
    }

    Row {
        id: row
        x: 14
        y: 9
        spacing: 10

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.left.arrow.right.square.fill"
            size: 13
            weight: Font.DemiBold
            color: Qt.rgba(0.72, 0.62, 1.0, 1)
        }
        PlainLabel {
            objectName: "hintMessage"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 420)
            text: capsule.canvas.hintMessage
            wrapMode: Text.Wrap
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        Rectangle {
            objectName: "placeCardsMyself"
            anchors.verticalCenter: parent.verticalCenter
            visible: capsule.canvas.hintOffersManualLayout
            width: manualLabel.implicitWidth + 20
            height: manualLabel.implicitHeight + 10
            radius: height / 2
            color: Qt.rgba(0.72, 0.62, 1.0, 1)
            Text {
                id: manualLabel
                anchors.centerIn: parent
                text: "Place cards myself"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: "black"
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
                color: Qt.rgba(1, 1, 1, 0.6)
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
