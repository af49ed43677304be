import QtQuick
import QtQuick.Shapes
import Quillmere.UI
import "OutlinePaths.js" as OutlinePaths

// One card on the canvas at its canvas frame: a rounded glass panel with its header
// (status dot, symbol, title, agent badge, status chip and buttons), the agent's task band and the
// card's content, and over them the drop ring, the rearrange affordance, the
// attachment chip and the resize grip. The header always drags the card; the grab
// layer over the content drags it in rearrange mode or while Ctrl is held.
Item {
    id: node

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

    readonly property color arrangeLavender: Theme.accent
    readonly property color dropBlue: Theme.dropTarget
    readonly property var lift: Env.spring(0.3, 0.72)
    readonly property var glide: Env.spring(0.36, 0.78)
    readonly property real headerHeight: 42
    // The glide back into a tile after a drop that snapped back, in canvas units.
    property real glideX: 0
    property real glideY: 0

    objectName: "node-" + nodeID
    x: nodeX + card.dragOffsetX + glideX
    y: nodeY + card.dragOffsetY + glideY
    z: nodeZ
    width: card.frameWidth
    height: card.frameHeight
    scale: card.scaleEffect

    Behavior on scale {
        NumberAnimation { duration: node.lift.duration; easing: node.lift.easing }
    }

    NodeViewModel {
        id: card
        objectName: "nodeViewModel"
        canvas: Env.canvas
        nodeID: node.nodeID
        onGlideBack: (fromX, fromY) => {
            glideAnimation.stop()
            node.glideX = fromX
            node.glideY = fromY
            glideAnimation.start()
        }
    }

    // The card that takes the screen takes the keys: the others turn inert, and a
    // terminal among them would keep the focus where nothing can type into it.
    // The view may be built after its card took the screen.
    readonly property bool focusedCard: card.isFocused
    function takeKeysIfFocused() {
        if (focusedCard && card.session && card.session.terminalItem)
            (card.session.terminalItem as TerminalItem).focusTerminal()
    }
    onFocusedCardChanged: takeKeysIfFocused()
    Component.onCompleted: {
        takeKeysIfFocused()
        if (swapTarget)
            effects.make()
    }

    // A new drag starts from where the card is, not from a glide in progress.
    readonly property bool lifted: card.dragLifted
    onLiftedChanged: if (lifted) {
        glideAnimation.stop()
        glideX = 0
        glideY = 0
    }

    // A header button's circle, drawn where the button lies in the header's row.
    component ButtonPlate: Rectangle {
        required property Item button
        objectName: "nodeButtonPlate"
        readonly property Item row: button.parent
        x: row ? row.x + button.x : 0
        y: row ? row.y + button.y : 0
        visible: button.visible
        width: button.width
        height: button.height
        radius: width / 2
        color: Theme.headerButtonFill
    }

    ParallelAnimation {
        id: glideAnimation
        NumberAnimation { target: node; property: "glideX"; to: 0; duration: node.glide.duration; easing: node.glide.easing }
        NumberAnimation { target: node; property: "glideY"; to: 0; duration: node.glide.duration; easing: node.glide.easing }
    }

    // Files dropped on an agent card; under the content, so that its terminal takes
    // the drops in its own area.
    CanvasFileDropTarget {
        objectName: "cardFileDropTarget"
        anchors.fill: parent
        canvas: Env.canvas
        nodeID: node.nodeID
    }

    SoftShadow {
        anchors.fill: parent
        cornerRadius: Theme.cardRadius
        // Tighter while the card is lifted.
        blur: card.dragLifted ? 9 : 22
        offsetY: card.dragLifted ? 4 : 10
        strength: card.dragLifted ? 0.28 : 0.38
    }
    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.cardRadius
        tintOpacity: 0.34
        active: true
        bandHeight: node.headerHeight
        bandColor: Theme.cardHeaderFill
    }

    TapHandler {
        onTapped: card.bringToFront()
    }

    // The card's parts over its glass, in a clip of their own: a clip is a batch root, and
    // Qt Quick merges antialiased parts and text only under a root they are merely moved
    // from, so the card's parts of one material draw together at any zoom. The margin keeps
    // the outline's soft outer edge.
    Item {
        readonly property real margin: 8

        x: -margin
        y: -margin
        width: node.width + 2 * margin
        height: node.height + 2 * margin
        clip: true

        Item {
            id: body
            x: parent.margin
            y: parent.margin
            width: node.width
            height: node.height

            Item {
                id: header
                objectName: "nodeHeader"
                // Painted after the content and the plates, read and reached before them.
                z: 1
                width: parent.width
                height: node.headerHeight
                // Its fill is the glass's top band.

                // Behind the row: the buttons keep their clicks, a press anywhere else
                // starts a card drag.
                MouseDragHandle {
                    objectName: "headerDragHandle"
                    anchors.fill: parent
                    onBegan: card.dragBegan()
                    onMoved: (dx, dy) => card.dragMoved(dx, dy)
                    onEnded: (dx, dy) => card.dragEnded(dx, dy)
                }

                // What the header row shows between the symbol and the buttons, in order of
                // priority: the title, then the kind badge, then the status chip, which elides
                // and then shrinks to a dot rather than cover either name.
                readonly property real spacing: Theme.cardHeaderSpacing
                readonly property real titleX: leading.x + statusDot.width + spacing + headerSymbolIcon.width + spacing
                readonly property real available: Math.max(0, trailing.x - spacing - titleX)
                readonly property bool hasChip: card.statusChipText.length > 0
                readonly property real chipDotSize: 8
                readonly property real chipFullWidth: chipLabel.implicitWidth + 16
                readonly property real chipShortestWidth: Math.min(chipFullWidth, 64)
                readonly property var fit: {
                    const chipReserve = hasChip ? spacing + chipDotSize : 0
                    const title = Math.min(titleLabel.implicitWidth, Math.max(0, available - chipReserve))
                    let rest = available - title - chipReserve
                    const hasBadge = node.agentName.length > 0
                    const badge = hasBadge && rest >= spacing + badgeLabel.implicitWidth + 14
                    if (badge)
                        rest -= spacing + badgeLabel.implicitWidth + 14
                    // A badge that had to go leaves the chip no more than its dot.
                    const chipRoom = hasBadge && !badge ? 0 : rest + chipDotSize
                    const chip = !hasChip ? 0
                               : chipRoom >= chipFullWidth ? chipFullWidth
                               : chipRoom >= chipShortestWidth ? chipRoom : chipDotSize
                    return { title: title, badge: badge, chip: chip }
                }

                Row {
                    id: leading
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: header.spacing

                    // The dot's and the badge's plates are drawn before the header.
                    Item {
                        id: statusDot
                        anchors.verticalCenter: parent.verticalCenter
                        width: 9
                        height: 9
                    }
                    Symbol {
                        id: headerSymbolIcon
                        objectName: "nodeSymbol"
                        anchors.verticalCenter: parent.verticalCenter
                        name: node.headerSymbol
                        size: 11
                        weight: Font.Medium
                        color: Theme.textSecondary
                    }
                    PlainLabel {
                        id: titleLabel
                        objectName: "nodeTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        width: header.fit.title
                        text: card.session ? card.session.title : node.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: Theme.fontBody
                        font.weight: Font.DemiBold
                        color: Theme.textTitle
                    }
                    Item {
                        id: badge
                        objectName: "nodeAgentBadge"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: header.fit.badge
                        width: badgeLabel.implicitWidth + 14
                        height: badgeLabel.implicitHeight + 4
                        PlainLabel {
                            id: badgeLabel
                            anchors.centerIn: parent
                            text: node.agentName
                            font.pixelSize: Theme.fontMicro
                            font.weight: Font.DemiBold
                            color: node.tint
                        }
                    }
                }

                // The agent's state while it is not ready, out of the terminal's rows; as a
                // dot it tells its text on hover.
                Rectangle {
                    id: statusChip

                    readonly property bool asDot: width <= header.chipDotSize

                    objectName: "terminalStatusChip"
                    x: trailing.x - header.spacing - width
                    anchors.verticalCenter: parent.verticalCenter
                    visible: header.hasChip
                    width: header.fit.chip
                    height: asDot ? header.chipDotSize : chipLabel.implicitHeight + 6
                    radius: height / 2
                    color: asDot ? Theme.textSecondary : Theme.statusChipFill
                    Accessible.ignored: true

                    PlainLabel {
                        id: chipLabel
                        objectName: "terminalStatusText"
                        anchors.centerIn: parent
                        visible: !statusChip.asDot
                        width: Math.max(0, Math.min(implicitWidth, parent.width - 16))
                        text: card.statusChipText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.Medium
                        color: Theme.textSecondary
                    }
                    MouseArea {
                        id: chipArea
                        anchors.fill: parent
                        anchors.margins: -4
                        enabled: statusChip.asDot
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }
                    // qmllint disable unqualified
                    Loader {
                        active: statusChip.asDot && chipArea.containsMouse
                        sourceComponent: HelpTip {
                            parent: statusChip
                            text: card.statusChipText
                            visible: true
                        }
                    }
                    // qmllint enable unqualified
                }

                Row {
                    id: trailing
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: header.spacing

                    // Made only for the cards that offer it.
                    // qmllint disable unqualified
                    Loader {
                        anchors.verticalCenter: parent.verticalCenter
                        active: card.offersPresentationToggle
                        visible: active
                        sourceComponent: TerminalPresentationToggle {
                            // Below this width the captions would leave the title too little room.
                            compact: header.width < 480
                            node: card
                        }
                    }
                    // qmllint enable unqualified
                    TerminalTextSelectionButton {
                        id: selectionButton
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.session !== null
                        session: card.session
                    }
                    NodeHeaderButton {
                        id: viewButton
                        objectName: "nodeViewButton"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: card.viewButtonSymbol
                        help: card.viewButtonHelp
                        onClicked: card.pressViewButton()
                    }
                    NodeHeaderButton {
                        id: closeButton
                        objectName: "nodeCloseButton"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "xmark"
                        help: "Close"
                        onClicked: card.close()
                    }
                }
            }

            // The content keeps within the card; the header lays itself out within it.
            Item {
                anchors.fill: parent
                clip: true

                AgentTaskBand {
                    id: band
                    y: header.height
                    width: parent.width
                    session: card.session
                }

                Loader {
                    id: content
                    objectName: "nodeContent"
                    y: header.height + band.height
                    width: parent.width
                    height: Math.max(0, parent.height - y)
                    // The terminal, which most cards show, is made from a component here; the other
                    // contents are loaded by name, so a canvas of terminals never loads the chat's, the
                    // browser's or the picture's views and what they import.
                    readonly property string kind: card.contentKind
                    function show() {
                        switch (kind) {
                        case "terminal":
                            sourceComponent = terminalContent
                            return
                        case "tui":
                            setSource("AgentTUIContentView.qml", {node: card})
                            return
                        case "restoration":
                            setSource("AgentRestorationView.qml", {recovery: card.recovery})
                            return
                        case "thumbnail":
                            setSource("CaptureThumbnailView.qml", {node: card})
                            return
                        case "annotation":
                            setSource("ImageAnnotationView.qml", {node: card})
                            return
                        case "browser":
                            setSource("BrowserNodeView.qml", {node: card})
                            return
                        }
                        sourceComponent = null
                    }
                    onKindChanged: show()
                    Component.onCompleted: show()
                }

                // Over the content: takes presses only in rearrange mode or with Ctrl held.
                MouseDragHandle {
                    objectName: "cardGrabLayer"
                    anchors.fill: content
                    enabled: card.grabLayerIsLive
                    requiresGrabIntent: true
                    grabModeActive: card.grabModeActive
                    onBegan: card.dragBegan()
                    onMoved: (dx, dy) => card.dragMoved(dx, dy)
                    onEnded: (dx, dy) => card.dragEnded(dx, dy)
                }
            }

            // Over the content the card draws each material once, where each run of one is a
            // draw of its own: the outline and the plates of the header's dot, badge and buttons
            // (where the header lays them out; it lies at the card's origin, as they do), then
            // the header's symbols and texts, and the resize grip's symbol right after them.
            Rectangle {
                anchors.fill: parent
                radius: Theme.cardRadius
                color: "transparent"
                border.width: 1
                border.color: Theme.cardOutline
            }
            Rectangle {
                objectName: "nodeStatusDot"
                x: leading.x + statusDot.x
                y: leading.y + statusDot.y
                width: statusDot.width
                height: statusDot.height
                radius: 4.5
                color: node.tint
            }
            Rectangle {
                objectName: "nodeAgentBadgePlate"
                x: leading.x + badge.x
                y: leading.y + badge.y
                visible: badge.visible
                width: badge.width
                height: badge.height
                radius: height / 2
                color: Theme.withAlpha(node.tint, 0.16)
                border.width: 0.75
                border.color: Theme.withAlpha(node.tint, 0.4)
            }
            ButtonPlate { button: selectionButton }
            ButtonPlate { button: viewButton }
            ButtonPlate { button: closeButton }

            // The resize grip's symbol, painted right after the header's; its handle lies over
            // the card.
            Item {
                z: 1
                x: parent.width - width - 4
                y: parent.height - height - 4
                width: 26
                height: 26
                visible: card.showsResizeHandle

                Symbol {
                    anchors.centerIn: parent
                    name: "arrow.up.left.and.arrow.down.right"
                    size: 9
                    weight: Font.Bold
                    color: Theme.resizeGrip
                }
            }
        }
    }

    // The marked lines read an id from outside the component: the tools see such ids
    // only in a file that binds its components, and the Loader above cannot take bound ones.
    Component {
        id: terminalContent
        TerminalNodeContentView {
            session: card.session // qmllint disable unqualified
            takesKeys: card.isFrontmost // qmllint disable unqualified
        }
    }
    // Made only while the card asks which conversation to resume; loaded by name, as most
    // cards never ask.
    Loader {
        active: card.recovery.pickerShown
        Component.onCompleted: setSource("AgentRecoverySheetHost.qml", {recovery: card.recovery})
    }

    // Made while a drag hovers the card and while it fades out: most cards never show it.
    // qmllint disable unqualified
    Loader {
        id: dropHighlight
        // Set by the highlight while it shows: read from its item, `active` would hang on
        // what it makes itself, a binding loop at every drop.
        property bool fading: false

        anchors.fill: parent
        active: card.isDropHover || fading
        sourceComponent: Rectangle {
            // Fades in from nothing when made, out before it goes.
            property bool shown: false

            objectName: "nodeDropHighlight"
            anchors.fill: parent
            radius: Theme.cardRadius
            color: "transparent"
            border.width: 2.5
            border.color: node.dropBlue
            opacity: shown ? 0.95 : 0
            onOpacityChanged: dropHighlight.fading = opacity > 0
            Component.onCompleted: shown = Qt.binding(() => card.isDropHover)
            Behavior on opacity {
                NumberAnimation { duration: Env.reduceMotion ? 0 : Theme.dropHighlightDuration; easing.type: Easing.OutQuad }
            }
        }
    }
    // qmllint enable unqualified

    // The swap ring and the flashes, made when the card first shows one: most cards never do.
    Loader {
        id: effects
        anchors.fill: parent
        function make() {
            if (!item)
                setSource("CardEffects.qml", {node: card})
        }
        function playSwap() {
            make()
            const made = item as CardEffects
            made.playSwap()
        }
        function playInjection() {
            make()
            const made = item as CardEffects
            made.playInjection()
        }
    }
    readonly property bool swapTarget: card.isSwapTarget
    onSwapTargetChanged: if (swapTarget) effects.make()
    PulseWatcher {
        objectName: "swapFlashPulse"
        pulse: card.swapPulse
        onPlayed: effects.playSwap()
    }
    PulseWatcher {
        objectName: "lightningPulse"
        pulse: card.injectionPulse
        onPlayed: effects.playInjection()
    }

    // Made while rearranging and while it fades out: most cards never show it.
    // qmllint disable unqualified
    Loader {
        id: rearrange
        anchors.fill: parent
        // Kept by the item while it fades out: a binding on the item it makes would loop as
        // the item comes and goes.
        property bool fading: false

        active: card.showsRearrangeAffordance || fading
        sourceComponent: Item {
            // Fades in from nothing when made, out before it goes.
            property bool shown: false

            objectName: "rearrangeAffordance"
            anchors.fill: parent
            visible: opacity > 0
            opacity: shown ? 1 : 0
            onOpacityChanged: rearrange.fading = opacity > 0
            Component.onCompleted: shown = Qt.binding(() => card.showsRearrangeAffordance)
            Behavior on opacity {
                NumberAnimation { duration: Env.reduceMotion ? 0 : Theme.rearrangeAffordanceDuration }
            }

            Shape {
                objectName: "rearrangeOutline"
                anchors.fill: parent
                antialiasing: true
                ShapePath {
                    fillColor: "transparent"
                    strokeColor: Theme.arrangeOutline
                    strokeWidth: 1.5
                    strokeStyle: ShapePath.DashLine
                    // In stroke widths: 6 points on, 5 off.
                    dashPattern: [6 / 1.5, 5 / 1.5]
                    PathSvg {
                        path: OutlinePaths.roundedRect(0.75, 0.75, node.width - 1.5, node.height - 1.5, Theme.cardRadius)
                    }
                }
            }
            Rectangle {
                x: 10
                y: parent.height - height - 10
                width: moveSymbol.width + 12
                height: width
                radius: width / 2
                color: node.arrangeLavender
                Symbol {
                    id: moveSymbol
                    anchors.centerIn: parent
                    name: "arrow.up.and.down.and.arrow.left.and.right"
                    size: 10
                    weight: Font.Bold
                    color: Theme.textOnAccent
                }
            }
        }
    }
    // qmllint enable unqualified

    // Made while it shows what happened to a drop.
    // qmllint disable unqualified
    Loader {
        anchors.fill: parent
        active: card.attachmentMessage.length > 0
        sourceComponent: Item {
            Rectangle {
                objectName: "attachmentChip"
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height - height - 14
                width: Math.min(chipRow.implicitWidth + 28, parent.width - 28)
                height: chipRow.implicitHeight + 16
                radius: height / 2
                color: Theme.attachmentFill(card.attachmentState)

                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: Theme.iconLabelSpacingChip
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: card.attachmentSymbol
                        size: 11
                        weight: Font.DemiBold
                        color: Theme.textOnAccent
                    }
                    PlainLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, node.width - 28 - 28 - 21)
                        text: card.attachmentMessage
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.pixelSize: Theme.fontFootnote
                        font.weight: Font.DemiBold
                        color: Theme.textOnAccent
                    }
                }
            }
        }
    }
    // qmllint enable unqualified

    Item {
        objectName: "resizeHandle"
        visible: card.showsResizeHandle
        x: parent.width - width - 4
        y: parent.height - height - 4
        width: 26
        height: 26

        MouseDragHandle {
            objectName: "resizeDragHandle"
            anchors.fill: parent
            onMoved: (dx, dy) => card.resizeMoved(dx, dy)
            onEnded: (dx, dy) => card.resizeEnded(dx, dy)
        }
    }
}
