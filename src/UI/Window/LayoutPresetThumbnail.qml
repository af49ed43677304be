pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The miniature of a layout mode: small cards placed the way the mode places them.
Item {
    id: thumbnail

    property string mode: "autoGrid"
    property bool selected: false

    Rectangle {
        anchors.fill: parent
        radius: Theme.thumbnailRadius
        color: Theme.thumbnailBackground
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
            radius: Theme.thumbnailCardRadius
            color: thumbnail.selected ? Theme.thumbnailCardSelectedFill : Theme.thumbnailCardFill
            border.width: 0.7
            border.color: Theme.thumbnailCardBorder
        }
    }
    Rectangle {
        objectName: "presetOutline"
        anchors.fill: parent
        radius: Theme.thumbnailRadius
        color: "transparent"
        border.width: thumbnail.selected ? 1.5 : 1
        border.color: thumbnail.selected ? Theme.thumbnailSelectedOutline : Theme.thumbnailOutline
    }
}
