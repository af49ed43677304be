import QtQuick
import Quillmere.UI

// A small status light with a glow of its own colour that throbs while something runs and
// its window is the active one: an endless animation keeps the whole window drawing.
Item {
    id: dot

    property color color
    property bool throbbing: false
    property real size: 7

    implicitWidth: size
    implicitHeight: size

    Item {
        id: light
        anchors.fill: parent
    Rectangle {
        anchors.centerIn: parent
        width: dot.size + 4
        height: width
        radius: width / 2
        color: Theme.faded(dot.color, 0.3)
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: dot.color
    }
    }
    SequentialAnimation {
        running: dot.throbbing && dot.Window.active && !Env.reduceMotion
        loops: Animation.Infinite
        NumberAnimation { target: light; property: "opacity"; to: 0.35; duration: 700; easing.type: Easing.InOutQuad }
        NumberAnimation { target: light; property: "opacity"; to: 1; duration: 700; easing.type: Easing.InOutQuad }
        onStopped: light.opacity = 1
    }
}
