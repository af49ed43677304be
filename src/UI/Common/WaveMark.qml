pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The brand's bar mark: rounded bars with a soft glow that breathe in a slow wave
// while `animated`. Every measure is a fraction of `size`, the mark's height.
Item {
    id: mark

    property real size: 24
    property bool animated: true
    property var heights: [0.36, 0.62, 0.95, 0.62, 0.36]
    // Out to a whole turn of the wave and back, eased in and out, on the beat every motion on
    // screen shares: the bars swing by a few hundredths of their height, too little for its
    // steps to show.
    readonly property real phase: {
        const span = Theme.waveBreathDuration
        const t = breath.elapsed % (2 * span)
        const q = (t % span) / span
        const eased = q < 0.5 ? 2 * q * q : 1 - 2 * (1 - q) * (1 - q)
        return 2 * Math.PI * (t < span ? eased : 1 - eased)
    }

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

    MotionBeat {
        id: breath
        running: mark.animated && mark.visible
    }
}
