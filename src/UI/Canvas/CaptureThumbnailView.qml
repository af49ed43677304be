import QtQuick
import Quillmere.UI

// An image card's content as a thumbnail: the picture fitted into the card over dark
// bands, a hint to click it, and the picture itself as the drag source: a click opens
// the card for annotation, a drag hands the picture (with its strokes) to an agent or
// another program.
Item {
    id: view

    // The card's NodeViewModel.
    property var node

    readonly property rect shown: image.hasImage ? image.displayRectIn(width, height) : Qt.rect(0, 0, width, height)

    objectName: "captureThumbnail"
    Accessible.role: Accessible.Button
    Accessible.name: "Captured screenshot"
    Accessible.description: "Click to open annotation tools; drag onto an agent to attach"
    Accessible.onPressAction: image.open()

    ImageCardViewModel {
        id: image
        canvas: view.node ? view.node.canvas : null
        nodeID: view.node ? view.node.nodeID : ""
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.imageLetterbox
    }
    ImageStrokesItem {
        objectName: "captureThumbnailImage"
        anchors.fill: parent
        card: image
        drawsPicture: true
        drawsStrokes: false
    }
    NativeFileDragSource {
        objectName: "captureDragSource"
        x: view.shown.x
        y: view.shown.y
        width: view.shown.width
        height: view.shown.height
        fileURL: () => image.thumbnailDragFile()
        previewSource: image.imageSource
        previewSize: Qt.size(image.imageWidth, image.imageHeight)
        onClicked: image.open()
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.5; color: "transparent" }
            GradientStop { position: 1; color: Theme.imageHintShade }
        }
    }
    Rectangle {
        objectName: "captureThumbnailHint"
        x: Theme.imageHintInset
        y: parent.height - height - Theme.imageHintInset
        width: hintRow.implicitWidth + 2 * Theme.imageHintPaddingH
        height: hintRow.implicitHeight + 2 * Theme.imageHintPaddingV
        radius: height / 2
        color: Theme.imageHintFill

        Row {
            id: hintRow
            anchors.centerIn: parent
            spacing: Theme.imageHintSpacing
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "hand.tap.fill"
                size: Theme.imageHintFont
                weight: Font.DemiBold
                color: Theme.imageHintInk
            }
            PlainLabel {
                anchors.verticalCenter: parent.verticalCenter
                text: "Click to annotate"
                font.pixelSize: Theme.imageHintFont
                font.weight: Font.DemiBold
                color: Theme.imageHintInk
            }
        }
    }
    HoverHandler {
        id: hover
    }
    HelpTip {
        text: "Click to annotate. Drag the title bar to move, or drag the image onto an agent."
        visible: hover.hovered && view.Window.window !== null
    }
}
