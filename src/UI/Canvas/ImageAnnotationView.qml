import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// An opened image card: a one-row toolbar (tools, colours, undo, save, attach to an
// agent) over the picture fitted into the rest of the card. With a drawing tool, drags
// on the picture draw; with move, the picture is dragged out as a file. The toolbar's
// and the picture's frames are reported to the canvas.
Item {
    id: view

    // The card's NodeViewModel.
    property var node
    readonly property alias image: image

    objectName: "imageAnnotation"

    ImageCardViewModel {
        id: image
        canvas: view.node ? view.node.canvas : null
        nodeID: view.node ? view.node.nodeID : ""
    }

    Component.onCompleted: image.trackFrames(toolbar, area)

    Shortcut {
        sequence: "Ctrl+S"
        enabled: image.isAnnotationTarget
        onActivated: image.save(view)
    }

    Rectangle {
        id: toolbar
        objectName: "imageToolbar"
        width: parent.width
        height: toolbarRow.implicitHeight + 2 * Theme.imageToolbarPaddingV
        color: Theme.imageToolbarFill

        Row {
            id: toolbarRow
            x: Theme.imageToolbarPaddingH
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.imageToolbarSpacing

            // The marked lines of the delegates read the card's model by id: the tools see
            // such ids only in a file that binds its components.
            Repeater {
                model: image.tools
                delegate: Rectangle {
                    id: tool
                    required property var modelData
                    readonly property bool active: image.activeTool === modelData.tool // qmllint disable unqualified

                    objectName: "imageTool-" + modelData.tool
                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.imageToolWidth
                    height: Theme.imageToolHeight
                    radius: Theme.imageToolRadius
                    color: active ? Theme.imageToolActiveFill : Theme.imageToolFill
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.accessibleName
                    Accessible.onPressAction: image.chooseTool(modelData.tool) // qmllint disable unqualified

                    Symbol {
                        anchors.centerIn: parent
                        name: tool.modelData.symbol
                        size: Theme.imageToolFont
                        weight: Font.DemiBold
                        color: tool.active ? Theme.imageToolActiveInk : Theme.imageToolInk
                    }
                    MouseArea {
                        id: toolArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: image.chooseTool(tool.modelData.tool) // qmllint disable unqualified
                    }
                    HelpTip {
                        text: tool.modelData.help
                        visible: toolArea.containsMouse
                    }
                }
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 1
                height: Theme.imageDividerHeight
                color: Theme.imageDivider
            }
            Repeater {
                model: image.swatches
                delegate: Rectangle {
                    id: swatch
                    required property var modelData
                    required property int index

                    objectName: "imageSwatch"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Theme.imageSwatchSize
                    height: Theme.imageSwatchSize
                    radius: width / 2
                    color: modelData
                    border.color: Theme.imageSwatchBorder
                    border.width: image.activeColorIndex === index ? Theme.imageSwatchActiveBorder : 0 // qmllint disable unqualified
                    Accessible.role: Accessible.Button

                    MouseArea {
                        anchors.fill: parent
                        onClicked: image.chooseColor(swatch.index) // qmllint disable unqualified
                    }
                }
            }
            Item {
                id: undoButton
                objectName: "imageUndo"
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.imageToolWidth
                height: Theme.imageToolHeight
                Accessible.role: Accessible.Button
                Accessible.name: "Undo stroke"
                Accessible.onPressAction: image.undo()

                Symbol {
                    anchors.centerIn: parent
                    name: "arrow.uturn.backward"
                    size: Theme.imageToolFont
                    weight: Font.DemiBold
                    color: Theme.imageToolInk
                }
                MouseArea {
                    id: undoArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: image.undo()
                }
                HelpTip {
                    text: "Undo stroke"
                    visible: undoArea.containsMouse
                }
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: Theme.imageToolbarPaddingH
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.imageToolbarSpacing

            Rectangle {
                objectName: "imageSave"
                anchors.verticalCenter: parent.verticalCenter
                width: saveRow.implicitWidth + 2 * Theme.imageSavePaddingH
                height: saveRow.implicitHeight + 2 * Theme.imageSavePaddingV
                radius: Theme.imageSaveRadius
                color: Theme.imageSaveFill
                Accessible.role: Accessible.Button
                Accessible.name: "Save…"
                Accessible.onPressAction: image.save(view)

                Row {
                    id: saveRow
                    anchors.centerIn: parent
                    spacing: Theme.iconLabelSpacingTight
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "square.and.arrow.down"
                        size: Theme.imageToolFont
                        color: Theme.textPrimary
                    }
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Save…"
                        font.pixelSize: Theme.fontFootnote
                    }
                }
                MouseArea {
                    id: saveArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: image.save(view)
                }
                HelpTip {
                    text: "Save the image with annotations (Ctrl+S while focused)"
                    visible: saveArea.containsMouse
                }
            }
            Item {
                id: attachButton
                objectName: "imageAttach"
                anchors.verticalCenter: parent.verticalCenter
                width: attachRow.implicitWidth
                height: attachRow.implicitHeight
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "Attach to agent"
                Accessible.onPressAction: attachMenu.popup(attachButton, 0, attachButton.height)

                Row {
                    id: attachRow
                    spacing: Theme.iconLabelSpacingTight
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "paperclip"
                        size: Theme.imageToolFont
                        weight: Font.DemiBold
                        color: Theme.textPrimary
                    }
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Attach to agent"
                        font.pixelSize: Theme.imageToolFont
                        font.weight: Font.DemiBold
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: attachMenu.popup(attachButton, 0, attachButton.height)
                }
                Menu {
                    id: attachMenu
                    objectName: "imageAttachMenu"
                    property var targets: []
                    onAboutToShow: targets = image.attachTargets()

                    Instantiator {
                        model: attachMenu.targets
                        delegate: PlainMenuItem {
                            required property var modelData
                            objectName: "imageAttachTarget"
                            text: modelData.label
                            onTriggered: image.attachTo(modelData.sessionID) // qmllint disable unqualified
                        }
                        onObjectAdded: (index, object) => attachMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => attachMenu.removeItem(object)
                    }
                    PlainMenuItem {
                        objectName: "imageNoTerminals"
                        text: "No terminals open"
                        enabled: false
                        visible: attachMenu.targets.length === 0
                        height: visible ? implicitHeight : 0
                    }
                }
            }
        }
    }

    Item {
        id: area
        objectName: "imageArea"
        y: toolbar.height
        width: parent.width
        height: Math.max(0, parent.height - y)

        readonly property rect shown: image.displayRectIn(width, height)

        NativeFileDragSource {
            objectName: "imageDragSource"
            x: area.shown.x
            y: area.shown.y
            width: area.shown.width
            height: area.shown.height
            enabled: !image.drawing
            fileURL: () => image.editorDragFile()
            previewSource: image.imageSource
            previewSize: Qt.size(image.imageWidth, image.imageHeight)
        }
        // Picture and strokes in one surface; presses pass through it to the drag source.
        ImageStrokesItem {
            objectName: "imageAnnotationPicture"
            anchors.fill: parent
            card: image
            drawsPicture: true
            lineWidth: Theme.annotationLineWidth
            arrowHeadLength: Theme.annotationArrowHead
            textSize: Theme.annotationTextSize
        }
        // The drawing gesture, from 2 points of movement on; in move mode only the drag
        // source answers.
        MouseArea {
            objectName: "imageDrawingArea"
            anchors.fill: parent
            enabled: image.drawing
            preventStealing: true

            property point start
            property bool moving: false

            onPressed: mouse => {
                start = Qt.point(mouse.x, mouse.y)
                moving = false
            }
            onPositionChanged: mouse => {
                if (!moving && Math.hypot(mouse.x - start.x, mouse.y - start.y) < 2) return
                moving = true
                image.strokeMoved(start.x, start.y, mouse.x, mouse.y, width, height)
            }
            onReleased: image.strokeEnded()
            onCanceled: image.strokeEnded()
        }
    }
}
