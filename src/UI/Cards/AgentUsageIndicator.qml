import QtQuick
import QtQuick.Shapes
import Quillmere.UI

// How full the agent's context is: a ring in the agent's tint that fills clockwise from
// the top, and the percentage; the counts and the cost are in its tooltip. It takes no
// room while the counts it needs are missing, and takes no clicks.
Item {
    id: gauge

    property bool shown: false
    property real fraction: 0
    // "100%".
    property string percentText
    property string help
    property string accessibleName
    property color tint: Theme.chatInk
    // Only the ring and the percentage.
    property bool compact: false

    // The arc follows the fraction, easing out.
    property real drawnFraction: fraction
    Behavior on drawnFraction {
        NumberAnimation {
            duration: Env.reduceMotion ? 0 : Theme.chatUsageArcDuration
            easing.type: Easing.OutQuad
        }
    }

    objectName: "agentUsageIndicator"
    visible: shown
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Indicator
    Accessible.name: accessibleName

    Row {
        id: row
        spacing: 6

        // A 12-point circle inside 2 points of padding.
        Shape {
            objectName: "agentUsageRing"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            antialiasing: true

            ShapePath {
                strokeColor: Theme.chatUsageRingTrack
                strokeWidth: 2.6
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                PathAngleArc { centerX: 8; centerY: 8; radiusX: 6; radiusY: 6; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                // An empty arc draws nothing, not a dot of its round caps.
                strokeColor: gauge.drawnFraction > 0 ? gauge.tint : "transparent"
                strokeWidth: 2.6
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 8
                    centerY: 8
                    radiusX: 6
                    radiusY: 6
                    startAngle: -90
                    sweepAngle: 360 * gauge.drawnFraction
                }
            }
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            PlainLabel {
                objectName: "agentUsageWord"
                visible: !gauge.compact
                text: "Context "
                color: Theme.chatInkSecondary
                font.pixelSize: Theme.fontCaption
            }
            PlainLabel {
                objectName: "agentUsagePercent"
                text: gauge.percentText
                color: Theme.chatInkSecondary
                font.pixelSize: Theme.fontCaption
                font.weight: Font.DemiBold
            }
        }
    }

    HoverHandler { id: hover }
    HelpTip {
        visible: hover.hovered && gauge.help.length > 0
        text: gauge.help
    }
}
