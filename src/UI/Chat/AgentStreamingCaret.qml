import QtQuick
import Quillmere.UI

// The thin bar that fades in and out while a reply is being written. Decoration only.
Item {
    id: caret

    property color tint

    width: 2
    height: 13
    Accessible.ignored: true

    // Out over half a second and back, on the beat every motion on screen shares, only
    // while shown in the active window: drawn over the window's cached picture where it
    // may be, since each beat would draw the whole window again. Held, the caret shows whole.
    Rectangle {
        id: bar
        width: caret.width
        height: caret.height
        radius: 0.5
        color: caret.tint
        opacity: fading.running ? Math.abs(fading.elapsed % 1000 - 500) / 500 : 1
    }
    MotionBeat {
        id: fading
        running: caret.visible && caret.Window.active && !Env.reduceMotion
    }
    MotionLift {
        target: bar
        active: fading.running
    }
}
