import QtQuick
import Quillmere.UI

// The thin bar that fades in and out while a reply is being written. Decoration only.
Rectangle {
    id: caret

    property color tint

    width: 2
    height: 13
    radius: 0.5
    color: tint
    Accessible.ignored: true

    // Out over half a second and back, on the beat every motion on screen shares, only
    // while shown in the active window: each beat draws the whole window again. Held, the
    // caret shows whole.
    opacity: fading.running ? Math.abs(fading.elapsed % 1000 - 500) / 500 : 1

    MotionBeat {
        id: fading
        running: caret.visible && caret.Window.active && !Env.reduceMotion
    }
}
