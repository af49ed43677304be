import QtQuick
import Quillmere.UI

// A small turning mark while a picker's listing runs; still when motion is reduced.
Item {
    id: spinner

    property bool running: false

    implicitWidth: mark.implicitWidth
    implicitHeight: mark.implicitHeight

    Symbol {
        id: mark
        anchors.centerIn: parent
        name: "clock.arrow.circlepath"
        size: Theme.fontCaption
        color: Theme.chatInkTertiary

        // On the beat every motion on screen shares.
        rotation: 360 * (turning.elapsed % Theme.pickerSpinnerTurnDuration) / Theme.pickerSpinnerTurnDuration
        MotionBeat {
            id: turning
            running: spinner.running && spinner.visible && !Env.reduceMotion
        }
    }
}
