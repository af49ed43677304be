import QtQuick
import Quillmere.UI

// How much of the provider's rate-limit window is used: the window's name, a thin bar and
// the percentage, which may pass 100 while the bar stays full; the reset time is in its
// tooltip. It takes no room without a utilisation, and takes no clicks.
Item {
    id: gauge

    property bool shown: false
    // The bar's filled share, 0…1.
    property real fill: 0
    // "130%".
    property string percentText
    property string label
    property string help
    // Only the bar and the percentage.
    property bool compact: false

    objectName: "agentRateLimitIndicator"
    visible: shown
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Indicator
    Accessible.name: help

    Row {
        id: row
        spacing: 5

        PlainLabel {
            objectName: "agentRateLimitLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: !gauge.compact
            text: gauge.label
            color: Theme.chatInkTertiary
            // 10.5 points; pixel sizes are whole.
            font.pixelSize: Theme.fontMicro
        }
        Item {
            objectName: "agentRateLimitBar"
            anchors.verticalCenter: parent.verticalCenter
            width: 34
            height: 4
            Rectangle {
                anchors.fill: parent
                radius: 2
                color: Theme.chatRateLimitTrack
            }
            Rectangle {
                objectName: "agentRateLimitFill"
                width: parent.width * gauge.fill
                height: parent.height
                radius: 2
                color: Theme.chatBusy
            }
        }
        PlainLabel {
            objectName: "agentRateLimitPercent"
            anchors.verticalCenter: parent.verticalCenter
            text: gauge.percentText
            color: Theme.chatInkTertiary
            font.pixelSize: Theme.fontMicro
        }
    }

    HoverHandler { id: hover }
    HelpTip {
        visible: hover.hovered && gauge.help.length > 0
        text: gauge.help
    }
}
