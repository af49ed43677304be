import QtQuick
import Quillmere.Env

// Moves a panel of the pill's stack in from below with a fade. The panel gives a
// `rise` property that shifts it down (its transform reads it); run this each time
// the panel becomes visible.
ParallelAnimation {
    id: entrance

    property Item panel
    readonly property int duration: Env.reduceMotion ? 0 : 250

    NumberAnimation {
        target: entrance.panel
        property: "opacity"
        from: 0
        to: 1
        duration: entrance.duration
        easing.type: Easing.InOutQuad
    }
    NumberAnimation {
        target: entrance.panel
        property: "rise"
        from: 14
        to: 0
        duration: entrance.duration
        easing.type: Easing.OutCubic
    }
}
