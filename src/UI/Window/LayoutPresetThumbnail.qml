import QtQuick
import Quillmere.Env

// The miniature of a layout mode: small cards placed the way the mode places them.
Item {
    id: thumbnail

    property string mode: "autoGrid"
    property bool selected: false

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: Qt.rgba(0, 0, 0, 0.36)
    }
    Repeater {
        model: Env.presetFrames(thumbnail.mode, thumbnail.width, thumbnail.height, 4)
        Rectangle {
            required property var modelData
            objectName: "presetFrame"
            x: modelData.x
            y: modelData.y
            width: modelData.width
            height: modelData.height
            radius: 3
            color: Qt.rgba(1, 1, 1, thumbnail.selected ? 0.26 : 0.14)
            border.width: 0.7
            border.color: Qt.rgba(1, 1, 1, 0.14)
        }
    }
    Rectangle {
        objectName: "presetOutline"
        anchors.fill: parent
        radius: 9
        color: "transparent"
        border.width: thumbnail.selected ? 1.5 : 1
        border.color: thumbnail.selected ? Qt.rgba(0.45, 0.72, 1.0, 1) : Qt.rgba(1, 1, 1, 0.12)
    }
}
