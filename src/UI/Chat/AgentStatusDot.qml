import QtQuick
import Quillmere.UI

// A small status light with a glow of its own colour that throbs while something runs and
// its window is the active one: each step of the throb would draw the whole window, so the
// light is drawn over the window's cached picture where it may be.
Item {
    id: dot

    property color color
    property bool throbbing: false
    property real size: 7

    implicitWidth: size
    implicitHeight: size

    Item {
        id: light
        width: dot.width
        height: dot.height
        // Down to 0.35 over 0.7 s and back, eased in and out, on the beat every motion on
        // screen shares; whole while held.
        opacity: {
            if (!throb.running)
                return 1
            const t = throb.elapsed % 1400
            const q = (t % 700) / 700
            const eased = q < 0.5 ? 2 * q * q : 1 - 2 * (1 - q) * (1 - q)
            return t < 700 ? 1 - 0.65 * eased : 0.35 + 0.65 * eased
        }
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
    MotionBeat {
        id: throb
        running: dot.throbbing && dot.Window.active && !Env.reduceMotion
    }
    MotionLift {
        target: light
        active: throb.running
    }
}
