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

        RotationAnimator on rotation {
            running: spinner.running && spinner.visible && !Env.reduceMotion
            from: 0
            to: 360
            duration: Theme.pickerSpinnerTurnDuration
            loops: Animation.Infinite
        }
    }
}
