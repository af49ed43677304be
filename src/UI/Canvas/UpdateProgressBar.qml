import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The download's progress as a thin mint bar out of a total of one.
ProgressBar {
    id: bar

    from: 0
    to: 1

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: Theme.updateProgressHeight
        radius: height / 2
        color: Theme.updateProgressTrack
    }
    contentItem: Item {
        implicitHeight: Theme.updateProgressHeight

        Rectangle {
            objectName: "updateProgressFill"
            width: bar.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: Theme.updateMint
        }
    }
}
