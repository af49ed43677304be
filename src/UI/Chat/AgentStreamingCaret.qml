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

    // Only while shown in the active window: a running animation keeps the whole window
    // redrawing. Held, the caret shows whole.
    SequentialAnimation on opacity {
        running: caret.visible && caret.Window.active && !Env.reduceMotion
        loops: Animation.Infinite
        NumberAnimation { from: 1; to: 0; duration: 500 }
        NumberAnimation { from: 0; to: 1; duration: 500 }
        onStopped: caret.opacity = 1
    }
}
