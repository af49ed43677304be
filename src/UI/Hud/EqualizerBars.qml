pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// Five bars that sway calmly while the assistant listens and faster and higher
// while it speaks: heights are a pure function of the frame time, which the pill's
// one indicator timeline hands in.
Item {
    id: bars

    property bool active: false
    property real frameTime: 0
    readonly property var heights: Env.hud ? Env.hud.equalizerHeights(bars.active, bars.frameTime) : [4, 4, 4, 4, 4]

    implicitWidth: 40
    implicitHeight: 20

    Row {
        anchors.centerIn: parent
        spacing: Theme.equalizerBarGap
        Repeater {
            model: 5
            Rectangle {
                required property int index
                objectName: "equalizerBar"
                anchors.verticalCenter: parent.verticalCenter
                width: 3
                height: bars.heights[index]
                radius: 1.5
                color: bars.active ? Theme.equalizerActive : Theme.equalizerIdle
            }
        }
    }
}
