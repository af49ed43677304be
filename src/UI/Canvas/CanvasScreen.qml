import QtQuick
import Quillmere.UI
import "KeyHolders.js" as KeyHolders

// The working screen of a workspace: the cards under the camera over the gesture
// catcher, the drawing palette at the leading edge, the toolbar with the hint capsule
// at the top, and a word on how to begin while there are no cards. It draws no
// background: the wallpaper shows through.
Item {
    id: screen

    readonly property var canvas: Env.canvas
    property bool appeared: false
    // Card views in sight still being built.
    property int buildsInSight: 0
    // Read here once for every card: each item reading the window's or the screen's own
    // attached object costs a scan of the window's connections when it leaves the window,
    // so many cards each with its own made closing them quadratic.
    readonly property Item activeFocusItem: Window.activeFocusItem
    readonly property real devicePixelRatio: Screen.devicePixelRatio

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

    // Files dropped on the canvas outside every agent card; under the cards.
    CanvasFileDropTarget {
        objectName: "canvasFileDropTarget"
        anchors.fill: parent
        canvas: screen.canvas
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

        // Each card holds a slot at once; its view is built asynchronously, between
        // frames, so hundreds of cards never build inside one change of the model and
        // the window keeps answering. The delegate reads ids from outside itself: the
        // tools see such ids only in a file that binds its components, which would keep
        // views of this screen out of Loaders.
        // qmllint disable unqualified
        Repeater {
            model: screen.canvas.nodes
            delegate: Item {
                id: slot

                required property string nodeID
                required property string title
                required property real nodeX
                required property real nodeY
                required property real nodeWidth
                required property real nodeHeight
                required property real nodeZ
                required property string kind
                required property string agentName
                required property string headerSymbol
                required property color tint
                required property bool isThumbnail

                // Within `reach` of the screen (a share of its width and height beyond
                // each edge), its shadow included.
                function within(reach) {
                    const camera = screen.canvas
                    const margin = 40 * camera.cameraScale
                    const aside = margin + reach * screen.width
                    const above = margin + reach * screen.height
                    const left = nodeX * camera.cameraScale + camera.cameraOffsetX - aside
                    const top = nodeY * camera.cameraScale + camera.cameraOffsetY - above
                    return left < screen.width && top < screen.height
                        && left + nodeWidth * camera.cameraScale + 2 * aside > 0
                        && top + nodeHeight * camera.cameraScale + 2 * above > 0
                }
                // On screen.
                readonly property bool inSight: within(0)
                // Within a tenth of the screen of it: a pan or a zoom brings it in next, so its
                // view is built ahead. A card farther off builds none: its session runs and
                // keeps its output in the model, and its view, built when the card comes near,
                // shows it all.
                readonly property bool nearSight: within(0.1)
                readonly property bool holdsKeys: KeyHolders.isWithin(screen.activeFocusItem, slot)
                // The card in front takes the keys when its view arrives: it is built wherever
                // it stands, so that the keys go to it when it comes and never later, away from
                // a card the user has gone on to type in.
                readonly property bool inFront: nodeZ >= screen.canvas.frontZ
                // The newest build runs first, so a card near sight waits until none in
                // sight is still building: the cards on screen come first.
                readonly property bool mayBuild: inSight || ((nearSight || inFront) && screen.buildsInSight === 0)
                property bool countedInSight: false

                function build() {
                    if (view.active)
                        return
                    countedInSight = inSight
                    if (countedInSight)
                        screen.buildsInSight += 1
                    view.active = true
                }
                function built() {
                    if (!countedInSight)
                        return
                    countedInSight = false
                    screen.buildsInSight -= 1
                }

                z: nodeZ
                // A card out of sight is left out of the frame, which would otherwise walk
                // every card each time it is drawn; the card holding the keys stays in.
                visible: inSight || holdsKeys
                // Asked again once the change at hand is done: a re-tile sets the camera before
                // it moves the cards, and cards seen for that moment at their old places must
                // not all build.
                function buildIfStillMay() {
                    if (mayBuild)
                        build()
                }
                onMayBuildChanged: if (mayBuild) Qt.callLater(buildIfStillMay) // qmllint disable type
                // A card in front only for now (one of a burst) waits for the burst to end.
                Component.onCompleted: {
                    if (inSight || (nearSight && screen.buildsInSight === 0))
                        build()
                    else if (mayBuild)
                        Qt.callLater(buildIfStillMay) // qmllint disable type
                }
                Component.onDestruction: built()

                // While the wallpaper caches cards, the card is drawn from a cached picture of
                // itself (its shadow included, at the camera's scale, so text keeps its
                // sharpness): a frame of the background then draws no card again. Panning,
                // dragging or zoomed in past natural size, the card is drawn as it is.
                Item {
                    id: cached
                    // What the card draws past its frame, and no more: each pixel of the
                    // picture is held twice (with its depth and stencil). On every side
                    // the widest glow of its rings; below, its shadow, which reaches half
                    // its blur and a point past the frame, moved down by its offset (12 + 10).
                    readonly property real margin: Math.max(Theme.swapTargetGlowRadius, Theme.swapFlashGlowRadius,
                                                            Theme.lightningGlowRadius)
                    readonly property real marginBelow: 22
                    readonly property var camera: screen.canvas
                    readonly property var wallpaper: Env.wallpaper
                    // A card just built still changes (its shell's first prompt, its size),
                    // and each change draws its picture again: it is drawn as it is until it
                    // has stood a moment, which spares a burst of new cards a few pictures
                    // each, every one a pass of its own. The moment is counted only while
                    // cards are cached: its end would otherwise draw a frame for nothing.
                    property bool settled: false
                    readonly property bool cachable: wallpaper !== null && wallpaper.cardsCached

                    objectName: "cardLayer-" + slot.nodeID
                    x: slot.nodeX - margin
                    y: slot.nodeY - margin
                    // The card's frame may be larger than its node (a minimum size); the loader,
                    // given no size of its own, takes the loaded card's.
                    width: (view.item ? view.width : slot.nodeWidth) + 2 * margin
                    height: (view.item ? view.height : slot.nodeHeight) + margin + marginBelow
                    layer.enabled: cachable && !camera.interactionHold && camera.cameraScale <= 1 && settled
                    layer.smooth: true
                    layer.textureSize: Qt.size(Math.ceil(width * camera.cameraScale * screen.devicePixelRatio),
                                               Math.ceil(height * camera.cameraScale * screen.devicePixelRatio))
                    // On OpenGL the picture is drawn from a copy of its own, and once it
                    // holds still the layer's buffers, a depth-stencil one among them, go.
                    layer.effect: cached.GraphicsInfo.api === GraphicsInfo.OpenGL ? keptPicture : null

                    Timer {
                        running: cached.cachable && view.status === Loader.Ready && !cached.settled
                        interval: 400
                        onTriggered: cached.settled = true
                    }
                    // Inside the picture the card draws within a clip, as in the window,
                    // which clips its content: one set of pipelines serves both. Only
                    // then, as a clip also bounds where the card takes the pointer.
                    Item {
                        anchors.fill: parent
                        clip: cached.layer.enabled
                        Loader {
                            id: view
                            x: -cached.x
                            y: -cached.y
                            active: false
                            asynchronous: true
                            onStatusChanged: if (status === Loader.Ready || status === Loader.Error) slot.built()
                            sourceComponent: NodeView {
                                readonly property bool shown: screen.canvas.focusedNodeID === "" || screen.canvas.focusedNodeID === nodeID
                                nodeID: slot.nodeID
                                title: slot.title
                                nodeX: slot.nodeX
                                nodeY: slot.nodeY
                                nodeWidth: slot.nodeWidth
                                nodeHeight: slot.nodeHeight
                                nodeZ: slot.nodeZ
                                kind: slot.kind
                                agentName: slot.agentName
                                headerSymbol: slot.headerSymbol
                                tint: Theme.cardTint(slot.kind, slot.tint)
                                isThumbnail: slot.isThumbnail
                                opacity: shown ? 1 : 0
                                enabled: shown
                            }
                        }
                    }
                }
            }
        }
        // qmllint enable unqualified
    }

    Component {
        id: keptPicture
        StillPicture {
            keepsCopy: true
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
}
