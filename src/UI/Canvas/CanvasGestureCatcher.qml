import QtQuick

// The canvas background's gestures: the wheel pans, Ctrl with the wheel and a pinch
// zoom about the pointer, a double click fits all cards. It lies under the cards,
// so it only sees what reaches the empty canvas.
MouseArea {
    id: catcher

    signal pan(real dx, real dy)
    signal zoom(real factor, real x, real y)
    signal doubleTap()

    objectName: "gestureCatcher"
    acceptedButtons: Qt.LeftButton

    onDoubleClicked: catcher.doubleTap()
    onWheel: (wheel) => {
        // Precise devices report pixels; a wheel notch (120) counts as 15 points.
        const precise = wheel.pixelDelta.x !== 0 || wheel.pixelDelta.y !== 0
        const dx = precise ? wheel.pixelDelta.x : wheel.angleDelta.x / 8
        const dy = precise ? wheel.pixelDelta.y : wheel.angleDelta.y / 8
        if (wheel.modifiers & Qt.ControlModifier)
            catcher.zoom(1 + dy * 0.012, wheel.x, wheel.y)
        else
            catcher.pan(dx, dy)
        wheel.accepted = true
    }

    PinchHandler {
        property real lastScale: 1

        target: null
        onActiveChanged: lastScale = 1
        onActiveScaleChanged: {
            if (!active || lastScale <= 0)
                return
            catcher.zoom(activeScale / lastScale, centroid.position.x, centroid.position.y)
            lastScale = activeScale
        }
    }
}
