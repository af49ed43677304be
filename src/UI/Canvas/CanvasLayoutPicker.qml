pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The layout popover: the mode grid, the card order, rearrange mode with its tips,
// density, gap, and the re-tile and fit commands. Every control acts at once.
Rectangle {
    id: picker

    readonly property var canvas: Env.canvas
    readonly property color accent: Theme.accent
    property string dropTargetID: ""

    component SectionDivider: Rectangle {
        width: 344
        height: 1
        color: Theme.pickerDivider
    }

    component Tip: Row {
        property string symbol
        property string text
        spacing: Theme.iconLabelSpacingWide
        Symbol { width: 14; name: parent.symbol; size: 10; weight: Font.DemiBold; color: picker.accent }
        PlainLabel { width: 322; text: parent.text; wrapMode: Text.Wrap; font.pixelSize: Theme.fontCaption; color: Theme.pickerTipText }
    }

    objectName: "layoutPicker"
    implicitWidth: 380
    implicitHeight: content.implicitHeight + 36
    color: Theme.pickerBackground
    radius: Theme.pickerRadius

    Column {
        id: content
        x: 18
        y: 18
        width: 344
        spacing: Theme.sectionSpacing

        Column {
            spacing: Theme.lineSpacing
            Text { text: "Layout"; color: Theme.textPrimary; font.pixelSize: Theme.fontCallout; font.weight: Font.DemiBold }
            PlainLabel { objectName: "layoutDetail"; text: picker.canvas.layoutModeDetail; color: Theme.textTertiary; font.pixelSize: Theme.fontCaption }
        }

        Grid {
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 3
            columnSpacing: 10
            rowSpacing: 12

            Repeater {
                model: picker.canvas.layoutModes
                Item {
                    id: cell
                    required property var modelData
                    readonly property bool selected: modelData.mode === picker.canvas.layoutMode
                    objectName: "modeCell-" + modelData.mode
                    width: 112
                    height: cellColumn.implicitHeight

                    Column {
                        id: cellColumn
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: Theme.iconLabelSpacing
                        LayoutPresetThumbnail {
                            objectName: "thumbnail-" + cell.modelData.mode
                            width: 108
                            height: 66
                            mode: cell.modelData.mode
                            selected: cell.selected
                        }
                        PlainLabel {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: cell.modelData.name
                            color: cell.selected ? Theme.textPrimary : Theme.presetCellText
                            font.pixelSize: Theme.fontMicro
                            font.weight: cell.selected ? Font.Bold : Font.Medium
                        }
                    }
                    MouseArea {
                        id: cellArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: picker.canvas.setLayoutMode(cell.modelData.mode)
                    }
                    HelpTip { text: cell.modelData.detail; visible: cellArea.containsMouse }
                    Accessible.role: Accessible.Button
                    Accessible.name: cell.modelData.name + " layout"
                    Accessible.description: cell.modelData.detail
                    Accessible.selected: cell.selected
                }
            }
        }

        SectionDivider {}

        Column {
            objectName: "cardOrderSection"
            width: parent.width
            spacing: Theme.groupSpacing

            Row {
                spacing: Theme.inlineLabelSpacing
                Text { anchors.baseline: parent.children[1].baseline; text: "Card order"; color: Theme.textPrimary; font.pixelSize: Theme.fontFootnote; font.weight: Font.DemiBold }
                Text { text: "drag to sort"; color: Theme.textFaint; font.pixelSize: Theme.fontCaption }
            }
            Text {
                visible: picker.canvas.orderedCards.length === 0
                text: "No agents on the canvas yet."
                color: Theme.textFaint
                font.pixelSize: Theme.fontCaption
            }
            Column {
                width: parent.width
                spacing: Theme.listSpacing
                Repeater {
                    model: picker.canvas.orderedCards
                    delegate: Rectangle {
                        id: orderRow
                        required property int index
                        required property var modelData
                        readonly property bool isDropTarget: picker.dropTargetID === modelData.nodeID
                        objectName: "orderRow"
                        width: parent.width
                        height: rowContent.implicitHeight + 14
                        radius: Theme.orderRowRadius
                        color: isDropTarget ? Theme.orderRowDropFill : Theme.orderRowFill
                        border.width: isDropTarget ? 2 : 0
                        border.color: picker.accent
                        Accessible.name: (index + 1) + ". " + modelData.title

                        Behavior on color { ColorAnimation { duration: Env.reduceMotion ? 0 : Theme.orderRowHighlightDuration; easing.type: Easing.OutQuad } }

                        Row {
                            id: rowContent
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.orderRowSpacing
                            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "line.3.horizontal"; size: 10; weight: Font.DemiBold; color: Theme.dragGrip }
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 17
                                height: 17
                                radius: 8.5
                                color: Theme.cardTint(orderRow.modelData.kind, orderRow.modelData.tint)
                                PlainLabel { anchors.centerIn: parent; text: orderRow.index + 1; color: Theme.textOnAccent; font.pixelSize: Theme.fontMicro; font.weight: Font.Bold }
                            }
                            PlainLabel {
                                objectName: "orderTitle"
                                anchors.verticalCenter: parent.verticalCenter
                                width: orderRow.width - 20 - 9 * 3 - 14 - 17 - (focusBadge.visible ? focusBadge.width + 15 : 6)
                                text: orderRow.modelData.title
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: Theme.fontFootnote
                                font.weight: Font.Medium
                                color: Theme.textListItem
                            }
                        }
                        Rectangle {
                            id: focusBadge
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            visible: picker.canvas.layoutMode === "focusStack" && orderRow.index === 0
                            width: focusText.implicitWidth + 14
                            height: focusText.implicitHeight + 6
                            radius: height / 2
                            color: picker.accent
                            Text { id: focusText; anchors.centerIn: parent; text: "Focus"; color: Theme.textOnAccent; font.pixelSize: Theme.fontMicro; font.weight: Font.Bold }
                        }

                        MouseArea {
                            id: rowArea
                            anchors.fill: parent
                            hoverEnabled: true
                            drag.target: dragProxy
                            onReleased: dragProxy.Drag.drop()
                        }
                        HelpTip { text: "Drag to reorder — " + orderRow.modelData.title; visible: rowArea.containsMouse && !rowArea.drag.active }

                        Item {
                            id: dragProxy
                            width: orderRow.width
                            height: orderRow.height
                            Drag.active: rowArea.drag.active
                            Drag.keys: ["text/plain"]
                            Drag.mimeData: { "text/plain": orderRow.modelData.nodeID }
                            Drag.hotSpot.x: width / 2
                            Drag.hotSpot.y: height / 2
                            states: State {
                                when: !rowArea.drag.active
                                PropertyChanges { target: dragProxy; x: 0; y: 0 }
                            }
                        }

                        DropArea {
                            anchors.fill: parent
                            keys: ["text/plain"]
                            onEntered: picker.dropTargetID = orderRow.modelData.nodeID
                            onExited: if (picker.dropTargetID === orderRow.modelData.nodeID) picker.dropTargetID = ""
                            onDropped: (drop) => {
                                picker.dropTargetID = ""
                                const text = drop.hasText ? drop.text : (drop.source && drop.source.Drag ? drop.source.Drag.mimeData["text/plain"] : "")
                                if (text && picker.canvas.moveCard(text, orderRow.modelData.nodeID))
                                    drop.accept()
                                else
                                    drop.accepted = false
                            }
                        }
                    }
                }
            }
        }

        SectionDivider {}

        Column {
            objectName: "rearrangeSection"
            width: parent.width
            spacing: Theme.groupSpacingLoose

            Switch {
                objectName: "rearrangeSwitch"
                text: "Rearrange mode"
                font.pixelSize: Theme.fontFootnote
                font.weight: Font.DemiBold
                checked: picker.canvas.arrangeMode
                onToggled: picker.canvas.setArrangeMode(checked)
                // A screen reader's action would flip `checked` without `toggled`.
                Accessible.onToggleAction: picker.canvas.setArrangeMode(!picker.canvas.arrangeMode)
                Accessible.onPressAction: picker.canvas.setArrangeMode(!picker.canvas.arrangeMode)
                palette.windowText: Theme.textPrimary
            }
            Column {
                spacing: Theme.listSpacing
                Tip { symbol: "rectangle.topthird.inset.filled"; text: "Drag a card by its title bar to pick it up." }
                Tip { symbol: "command"; text: "Ctrl-drag anywhere on a card to grab it without leaving the terminal." }
                Tip { symbol: "arrow.left.arrow.right"; text: "Drop it on another agent and the two trade places." }
                Tip {
                    objectName: "springBackTip"
                    visible: picker.canvas.layoutMode !== "manual"
                    symbol: "arrow.uturn.backward"
                    text: picker.canvas.layoutModeName + " places cards for you — a drop on empty space springs back. Pick Manual to place them yourself."
                }
            }
        }

        SectionDivider {}

        Row {
            spacing: Theme.groupSpacing
            Text { anchors.verticalCenter: parent.verticalCenter; text: "Density"; color: Theme.textLabel; font.pixelSize: Theme.fontCaption; font.weight: Font.Medium }
            Row {
                objectName: "densityControl"
                Repeater {
                    model: picker.canvas.layoutDensities
                    Rectangle {
                        required property var modelData
                        readonly property bool selected: modelData.density === picker.canvas.layoutDensity
                        objectName: "density-" + modelData.density
                        width: densityText.implicitWidth + 20
                        height: 24
                        radius: Theme.chipRadius
                        color: selected ? Theme.densityChipSelectedFill : Theme.densityChipFill
                        PlainLabel { id: densityText; anchors.centerIn: parent; text: parent.modelData.name; color: Theme.textPrimary; font.pixelSize: Theme.fontCaption }
                        MouseArea { anchors.fill: parent; onClicked: picker.canvas.setLayoutDensity(parent.modelData.density) }
                    }
                }
            }
        }

        Row {
            width: parent.width
            spacing: Theme.groupSpacing
            Text { id: gapLabel; anchors.verticalCenter: parent.verticalCenter; text: "Gap"; color: Theme.textLabel; font.pixelSize: Theme.fontCaption; font.weight: Font.Medium }
            Item { width: parent.width - gapLabel.width - chips.width - 16; height: 1 }
            Row {
                id: chips
                spacing: Theme.chipSpacing
                Repeater {
                    model: [8, 16, 24, 32]
                    Rectangle {
                        required property int modelData
                        readonly property bool selected: Math.abs(picker.canvas.layoutGap - modelData) < 0.5
                        objectName: "gapChip-" + modelData
                        width: chipText.implicitWidth + 18
                        height: chipText.implicitHeight + 10
                        radius: height / 2
                        color: selected ? Theme.gapChipSelectedFill : Theme.gapChipFill
                        PlainLabel { id: chipText; anchors.centerIn: parent; text: parent.modelData; color: Theme.textPrimary; font.pixelSize: Theme.fontMicro; font.weight: Font.DemiBold }
                        MouseArea { anchors.fill: parent; onClicked: picker.canvas.setLayoutGap(parent.modelData) }
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: retile.implicitHeight
            Row {
                id: retile
                objectName: "retileButton"
                spacing: Theme.iconLabelSpacing
                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "arrow.triangle.2.circlepath"; size: 11; weight: Font.Medium; color: Theme.textPrimary }
                Text { text: "Re-tile"; color: Theme.textPrimary; font.pixelSize: Theme.fontCaption; font.weight: Font.Medium }
            }
            Row {
                id: fit
                objectName: "fitButton"
                anchors.right: parent.right
                spacing: Theme.iconLabelSpacing
                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "arrow.down.right.and.arrow.up.left.rectangle"; size: 11; weight: Font.Medium; color: Theme.textPrimary }
                Text { text: "Fit canvas"; color: Theme.textPrimary; font.pixelSize: Theme.fontCaption; font.weight: Font.Medium }
            }
            MouseArea { anchors.fill: retile; onClicked: picker.canvas.retile() }
            MouseArea { anchors.fill: fit; onClicked: picker.canvas.zoomToFit() }
        }
    }
}
