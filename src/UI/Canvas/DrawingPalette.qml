pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The narrow glass bar of drawing tools at the canvas's leading edge: the tools, the
// colour swatches, undo and clear, and a capture of the canvas with its drawings.
Item {
    id: bar

    readonly property var toolbar: Env.toolbar

    // A square-ish button of the bar with a symbol and a tooltip.
    component PaletteButton: Item {
        id: button

        property string symbol
        property string help
        property bool active: false
        signal clicked()

        implicitWidth: Theme.drawingPaletteButtonWidth
        implicitHeight: Theme.drawingPaletteButtonHeight

        Rectangle {
            anchors.fill: parent
            radius: Theme.drawingPaletteButtonRadius
            color: button.active ? Theme.drawingPaletteActiveFill : "transparent"
        }
        Symbol {
            anchors.centerIn: parent
            name: button.symbol
            size: Theme.drawingPaletteSymbolFont
            weight: Font.DemiBold
            color: button.active ? Theme.drawingPaletteActiveInk : Theme.drawingPaletteInk
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
        HelpTip {
            text: button.help
            visible: area.containsMouse
        }
    }

    component PaletteDivider: Item {
        implicitWidth: Theme.drawingDividerWidth
        implicitHeight: 1 + 2 * Theme.drawingDividerPadding
        Rectangle {
            y: Theme.drawingDividerPadding
            width: parent.width
            height: 1
            color: Theme.drawingPaletteDivider
        }
    }

    objectName: "drawingPalette"
    implicitWidth: column.implicitWidth + 2 * Theme.drawingPalettePaddingH
    implicitHeight: column.implicitHeight + 2 * Theme.drawingPalettePaddingV

    DrawingPaletteModel {
        id: drawing
        canvas: Env.canvas
    }

    SoftShadow {
        anchors.fill: parent
        cornerRadius: Theme.drawingPaletteRadius
        blur: Theme.drawingPaletteShadowBlur
        offsetY: Theme.drawingPaletteShadowY
        strength: Theme.drawingPaletteShadowStrength
    }
    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.drawingPaletteRadius
        tintOpacity: Theme.drawingPaletteTint
        active: true
    }

    Column {
        id: column
        anchors.centerIn: parent
        spacing: Theme.drawingPaletteSpacing

        Repeater {
            model: drawing.toolSymbols
            PaletteButton {
                required property int index
                required property string modelData
                objectName: "drawingTool-" + modelData
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: modelData
                help: drawing.toolHelps[index]
                active: drawing.toolIndex === index
                onClicked: drawing.chooseTool(index)
            }
        }
        PaletteDivider {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Repeater {
            model: drawing.swatchColors
            Item {
                id: swatch
                required property int index
                required property color modelData
                objectName: "drawingSwatch-" + index
                anchors.horizontalCenter: parent.horizontalCenter
                implicitWidth: Theme.drawingPaletteButtonWidth
                implicitHeight: Theme.drawingSwatchFrameHeight
                Rectangle {
                    anchors.centerIn: parent
                    width: Theme.drawingSwatchSize
                    height: Theme.drawingSwatchSize
                    radius: width / 2
                    color: swatch.modelData
                    border.color: Theme.drawingSwatchRing
                    border.width: drawing.colorIndex === swatch.index ? Theme.drawingSwatchRingWidth : 0
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: drawing.chooseColor(swatch.index)
                }
            }
        }
        PaletteDivider {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        PaletteButton {
            objectName: "drawingUndo"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "arrow.uturn.backward"
            help: "Undo drawing"
            onClicked: drawing.undo()
        }
        PaletteButton {
            objectName: "drawingClear"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "trash"
            help: "Clear all drawings"
            onClicked: drawing.clearAll()
        }
        PaletteDivider {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        PaletteButton {
            objectName: "drawingCapture"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "camera.fill"
            help: "Capture canvas with drawings"
            onClicked: if (bar.toolbar) bar.toolbar.captureCanvas()
        }
    }
}
