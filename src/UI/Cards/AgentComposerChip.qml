import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// A setting chip of the composer: icon, the setting's name, a chevron and its current
// value, and under it, while open, the setting's pick list. It only draws and reports:
// clicks, hovering and a popover closed from outside go to the owner.
Item {
    id: chip

    property string symbol
    property string label
    property string value
    property bool isOpen: false
    property AgentChipMenuModel menu: null
    property color tint
    // On a narrow card the chip drops its name and shows its symbol and value.
    property bool compact: false
    // Follows the pointer; set before `hoverMoved` is signalled.
    property bool hovering: false

    signal clicked()
    signal hoverMoved(bool inside)
    // The popover went away by Escape or a press outside it.
    signal menuDismissed()

    implicitWidth: content.implicitWidth + 18
    implicitHeight: Theme.chatChipHeight
    Accessible.role: Accessible.Button
    Accessible.name: chip.label

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.isOpen ? Theme.chatChipOpenFill : chip.hovering ? Theme.chatChipHoverFill : Theme.chatChipFill
        border.width: 1
        border.color: chip.isOpen ? Theme.chatLineStronger : Theme.chatChipBorder
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.symbol
            size: 10
            weight: Font.DemiBold
            color: Theme.chatChipSymbolInk
        }
        PlainLabel {
            objectName: "composerChipLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: !chip.compact
            text: chip.label
            color: Theme.chatInk
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 7
            weight: Font.Bold
            color: Theme.chatInkTertiary
        }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            PlainLabel {
                text: "· "
                color: Theme.chatInkTertiary
                font.pixelSize: Theme.fontCaption
                font.weight: Font.Medium
            }
            PlainLabel {
                objectName: "composerChipValue"
                width: Math.min(implicitWidth, Theme.chatChipValueMaxWidth)
                text: chip.value
                color: Theme.chatInkSecondary
                font.pixelSize: Theme.fontCaption
                font.weight: Font.Medium
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onContainsMouseChanged: {
            chip.hovering = containsMouse
            chip.hoverMoved(containsMouse)
        }
        onClicked: chip.clicked()
    }

    // A sheet over the screen takes the pick list away, as a press outside it would.
    Connections {
        target: Env.root
        function onSheetShownChanged() {
            if (Env.root.sheetShown && chip.isOpen)
                chip.menuDismissed()
        }
    }

    Popup {
        id: popover

        // Measured as it opens and as its list grows: the list goes above the chip when the
        // window has no room for it below. The window's margins keep it inside either way.
        readonly property bool opensAbove: visible && !chip.menuFitsBelow(implicitHeight)
                                           && chip.menuFitsAbove(implicitHeight)

        objectName: "composerChipPopover"
        visible: chip.isOpen && chip.menu !== null
        y: opensAbove ? -(implicitHeight / Math.max(chip.onScreenScale(), 0.01)) - 6 : chip.height + 6
        margins: Theme.chatChipMenuWindowMargin
        padding: 0
        // A press on the chip itself is its own click, which closes the menu.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: null
        onClosed: if (chip.isOpen) chip.menuDismissed()
        contentItem: AgentChipMenu {
            menu: chip.menu
            tint: chip.tint
        }
    }

    // How many window pixels one of the chip's own points covers (the canvas zooms cards).
    function onScreenScale() {
        const top = chip.mapToItem(null, 0, 0)
        const below = chip.mapToItem(null, 0, 100)
        return (below.y - top.y) / 100
    }
    function menuFitsBelow(height) {
        const window = chip.Window.window
        if (!window)
            return true
        const bottom = chip.mapToItem(null, 0, chip.height).y + 6 * chip.onScreenScale()
        return bottom + height + Theme.chatChipMenuWindowMargin <= window.height
    }
    function menuFitsAbove(height) {
        const top = chip.mapToItem(null, 0, 0).y - 6 * chip.onScreenScale()
        return top - height - Theme.chatChipMenuWindowMargin >= 0
    }
}
