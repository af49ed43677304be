pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// A burst of stars from a rectangle inset from the card's edges, once per change of
// `pulse` after its first value and at each `play`: large pale-blue stars that spin, shrink and fade over
// about a second, and small gold ones that fly faster and fade sooner. Births stop
// after a moment; each burst removes itself once its last stars are gone, and bursts
// that overlap run side by side. Takes no mouse events.
Item {
    id: view

    property int pulse: 0
    // Made on the first burst.
    property Component burst: null

    function play() {
        if (Env.reduceMotion)
            return
        if (burst === null)
            burst = Qt.createComponent("StarburstBurst.qml")
        burst.createObject(view, {stars: model})
    }

    objectName: "starburst"

    PulseWatcher {
        objectName: "starburstPulse"
        pulse: view.pulse
        onPlayed: view.play()
    }
    StarburstViewModel {
        id: model
        bounds: Qt.size(view.width, view.height)
    }
}
