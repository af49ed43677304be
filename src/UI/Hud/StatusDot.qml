import QtQuick
import Quillmere.UI

// The voice phase as a coloured dot. In the four active phases it pulses as a pure
// function of the frame time, which the pill's one indicator timeline hands in; off
// and error draw it still, and then nothing redraws.
Item {
    id: dot

    property color color: Theme.textPrimary
    property bool animates: false
    property real frameTime: 0
    readonly property var pulse: dot.animates && Env.hud ? Env.hud.statusDotPulse(dot.frameTime) : ({ scale: 1, opacity: 1 })

    implicitWidth: animates ? 11 : 8
    implicitHeight: implicitWidth

    Rectangle {
        objectName: "statusDotCircle"
        anchors.centerIn: parent
        width: 8
        height: 8
        radius: 4
        color: dot.color
        scale: dot.pulse.scale
        opacity: dot.pulse.opacity
    }
}
