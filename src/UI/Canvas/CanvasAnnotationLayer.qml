import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The drawings over the cards, untransformed: the surface applies the camera itself.
// With the pointer tool it lets every event through to the cards; with another tool it
// draws, and the text tool opens a field where the mouse was released.
CanvasAnnotationSurface {
    id: layer

    objectName: "annotationLayer"
    canvas: Env.canvas

    onTextFieldOpened: field.forceActiveFocus()

    TextField {
        id: field
        objectName: "annotationTextField"
        visible: layer.hasPendingText
        x: layer.pendingTextPoint.x
        y: layer.pendingTextPoint.y
        width: Theme.drawingTextFieldWidth
        leftPadding: Theme.drawingTextFieldPaddingH
        rightPadding: Theme.drawingTextFieldPaddingH
        topPadding: Theme.drawingTextFieldPaddingV
        bottomPadding: Theme.drawingTextFieldPaddingV
        placeholderText: "Type, press return"
        placeholderTextColor: Theme.textPlaceholder
        color: layer.textColor
        font.pixelSize: Theme.zoomedFontSize(Theme.drawingTextFieldFont, layer.cameraScale)
        font.weight: Font.DemiBold
        text: layer.textInput
        background: Rectangle {
            radius: Theme.drawingTextFieldRadius
            color: Theme.drawingTextFieldFill
        }
        onTextEdited: layer.textInput = text
        onAccepted: layer.commitText()
        Keys.onEscapePressed: layer.cancelText()
    }
}
