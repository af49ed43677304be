import QtQuick
import Quillmere.UI

// The working screen of a workspace: the cards under the camera over the gesture
// catcher, the drawing palette at the leading edge, the toolbar with the hint capsule
// at the top, and a word on how to begin while there are no cards. It draws no
// background: the wallpaper shows through.
Item {
    id: screen

    readonly property var canvas: Env.canvas
    property bool appeared: false

    objectName: "canvasScreen"

    onWidthChanged: if (appeared) canvas.updateViewSize(width, height)
    onHeightChanged: if (appeared) canvas.updateViewSize(width, height)
    Component.onCompleted: {
        canvas.updateViewSize(width, height)
        canvas.installEventMonitors()
        appeared = true
    }

    CanvasGestureCatcher {
        anchors.fill: parent
        onPan: (dx, dy) => screen.canvas.pan(dx, dy)
        onZoom: (factor, x, y) => screen.canvas.zoom(factor, x, y)
        onDoubleTap: screen.canvas.zoomToFit()
    }

    // One transformed layer: a canvas point c shows at c × scale + offset.
    Item {
        id: nodeLayer
        objectName: "nodeLayer"
        x: screen.canvas.cameraOffsetX
        y: screen.canvas.cameraOffsetY
        width: 1
        height: 1
        scale: screen.canvas.cameraScale
        transformOrigin: Item.TopLeft

        // The marked line reads an id from outside the delegate: the tools see such ids
        // only in a file that binds its components, which would keep views of this screen
        // out of Loaders.
        Repeater {
            model: screen.canvas.nodes
            delegate: NodeView {
                readonly property bool shown: screen.canvas.focusedNodeID === "" || screen.canvas.focusedNodeID === nodeID // qmllint disable unqualified
                opacity: shown ? 1 : 0
                enabled: shown
            }
        }
    }

    CanvasEmptyHint {
        anchors.centerIn: parent
        visible: screen.canvas.nodes.count === 0
    }

    CanvasAnnotationLayer {
        anchors.fill: parent
    }

    InteractionCadencePump {
        objectName: "cadencePump"
        width: 1
        height: 1
        active: screen.canvas.interactionHold
    }

    DrawingPalette {
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
    }

    Column {
        anchors.top: parent.top
        anchors.topMargin: 14
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.stackSpacing

        CanvasToolbar {
            anchors.horizontalCenter: parent.horizontalCenter
        }
        CanvasHintCapsule {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: screen.canvas.hasHint
        }
    }

    // A card in the middle of something asks before it closes. The question names the
    // card it was asked for, so the answer closes that one.
    AgentRestartConfirmation {
        request: {
            const question = screen.canvas.closeQuestion
            if (question === "")
                return null
            const canvas = screen.canvas
            const nodeID = canvas.closeNodeID
            return {
                id: "closeCard-" + nodeID,
                title: question,
                message: "Closing the card ends it.",
                confirmLabel: "Close",
                isDestructive: true,
                perform: () => canvas.confirmClose(nodeID)
            }
        }
        onDismissed: screen.canvas.cancelClose()
    }

    SettingsView {
        anchors.fill: parent
        visible: Env.root.showSettings
    }
}
