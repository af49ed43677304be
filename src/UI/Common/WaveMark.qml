pragma ComponentBehavior: Bound
import QtQuick

// The brand's bar mark: rounded bars with a soft glow that breathe in a slow wave
// while `animated`. Every measure is a fraction of `size`, the mark's height.
Item {
    id: mark

    property real size: 24
    property bool animated: true
    property var heights: [0.36, 0.62, 0.95, 0.62, 0.36]
    property real phase

    implicitHeight: size
    implicitWidth: row.implicitWidth

    // The glow: the bars again, wider and faint, behind them.
    Row {
        anchors.centerIn: row
        spacing: row.spacing - mark.size * 0.12
        opacity: 0.35
        Repeater {
            model: mark.heights
            Rectangle {
                required property int index
                required property var modelData
                anchors.verticalCenter: parent.verticalCenter
                width: mark.size * 0.28
                height: row.barHeight(index, modelData) + mark.size * 0.12
                radius: width / 2
                color: Theme.waveGlow
            }
        }
    }

    Row {
        id: row

        function barHeight(index, fraction) {
            const swing = mark.animated ? 1 + 0.06 * Math.sin(1.2 * index + mark.phase) : 1
            return swing * fraction * mark.size
        }

        anchors.verticalCenter: parent.verticalCenter
        spacing: mark.size * 0.14
        Repeater {
            model: mark.heights
            Rectangle {
                required property int index
                required property var modelData
                objectName: "waveBar"
                anchors.verticalCenter: parent.verticalCenter
                width: mark.size * 0.16
                height: row.barHeight(index, modelData)
                radius: width / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.waveTop }
                    GradientStop { position: 1; color: Theme.waveBottom }
                }
            }
        }
    }

    SequentialAnimation on phase {
        running: mark.animated && mark.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 2 * Math.PI; duration: Theme.waveBreathDuration; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 2 * Math.PI; to: 0; duration: Theme.waveBreathDuration; easing.type: Easing.InOutQuad }
    }
}
