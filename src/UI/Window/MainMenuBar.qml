pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quillmere.UI
import "KeyHolders.js" as KeyHolders

// The main menu. Window-wide shortcuts come from the actions, and each entry shows
// its shortcut; the application's own commands go to the delegate, editing commands
// to the item that had the keys before the menu opened.
MenuBar {
    id: bar

    required property MenuCommands commands
    // The item that had the keys when a menu of the bar opened: an open menu holds
    // them itself, so Edit's commands and the focus afterwards go back here.
    property Item editTarget: null

    signal aboutRequested()

    // In one of the bar's menus or on the bar itself.
    function insidePopup(item) {
        return KeyHolders.isWithin(item, T.Overlay.overlay) || KeyHolders.isWithin(item, bar)
    }

    // The window itself holds the keys when no item does.
    function isWindowRoot(item) {
        return KeyHolders.isWindowRoot(item, bar.Window.window.contentItem)
    }

    function rememberEditTarget() {
        const item = bar.Window.window ? bar.Window.window.activeFocusItem : null
        if (item && !bar.isWindowRoot(item) && !bar.insidePopup(item))
            bar.editTarget = item
    }

    // The keys go back to where they were, unless what the menu opened took them.
    function restoreFocus() {
        const item = bar.Window.window ? bar.Window.window.activeFocusItem : null
        // A dialog the command opened keeps them.
        const unclaimed = !item || bar.isWindowRoot(item) || KeyHolders.isWithin(item, bar)
        if (bar.editTarget && unclaimed && !bar.anyMenuOpen())
            bar.editTarget.forceActiveFocus()
    }

    function anyMenuOpen() {
        for (let i = 0; i < bar.count; ++i) {
            const menu = bar.menuAt(i)
            if (menu && menu.visible)
                return true
        }
        return false
    }

    // A terminal names its copy and paste otherwise than a text field does.
    function sendToEditTarget(methods) {
        const focused = bar.Window.window ? bar.Window.window.activeFocusItem : null
        const item = focused && !bar.isWindowRoot(focused) && !bar.insidePopup(focused) ? focused : bar.editTarget
        if (!item)
            return
        for (const method of methods) {
            if (typeof item[method] === "function") {
                item[method]()
                return
            }
        }
    }

    delegate: MenuBarItem {
        id: title

        // Set while this title's own click opens or closes its menu. (The marked calls:
        // the tools take Qt.callLater for a property rather than the method it is.)
        property bool toggling: false

        onTriggered: {
            title.toggling = true
            Qt.callLater(() => title.toggling = false) // qmllint disable type
        }
        // A menu closed by Escape or a click elsewhere while the pointer rests on its
        // title stays open in the bar's own reckoning, so the next click would only
        // close it again: one click on the bar's behalf puts the two back in step.
        function resynchronize() {
            if (title.menu && !title.menu.visible && title.highlighted) {
                title.triggered()
                bar.restoreFocus()
            }
        }
        Connections {
            target: title.menu
            function onAboutToShow() {
                bar.rememberEditTarget()
            }
            function onAboutToHide() {
                if (!title.toggling && title.hovered && title.highlighted)
                    Qt.callLater(title.resynchronize) // qmllint disable type
            }
            function onClosed() {
                Qt.callLater(bar.restoreFocus) // qmllint disable type
            }
        }
    }

    // A menu entry with its shortcut at the trailing edge.
    component ShortcutMenuItem: MenuItem {
        id: entry

        // Made at once rather than deferred: its two texts measure each other by id.
        contentItem: Item { // qmllint disable deferred-property-id
            implicitWidth: label.implicitWidth + (keys.text.length > 0 ? 32 + keys.implicitWidth : 0)
            implicitHeight: Math.max(label.implicitHeight, keys.implicitHeight)
            opacity: entry.enabled ? 1 : 0.3

            Text {
                id: label
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                textFormat: Text.PlainText
                font: entry.font
                color: entry.highlighted ? entry.palette.highlightedText : entry.palette.windowText
            }
            Text {
                id: keys
                objectName: "menuShortcut"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: entry.action && entry.action.shortcut ? String(entry.action.shortcut) : ""
                textFormat: Text.PlainText
                font: entry.font
                color: label.color
                opacity: 0.6
            }
        }
    }

    // As wide as its widest entry: the menu's own width is fixed, and a label with a
    // long shortcut would run into it.
    component BarMenu: Menu {
        id: menu

        width: {
            let widest = menu.implicitWidth
            for (let i = 0; i < menu.count; ++i) {
                const entry = menu.itemAt(i)
                if (entry)
                    widest = Math.max(widest, entry.implicitWidth)
            }
            return widest
        }
        delegate: Component { ShortcutMenuItem {} }
    }

    BarMenu {
        title: "Quillmere"
        Action { text: "About Quillmere"; onTriggered: bar.aboutRequested() }
        MenuSeparator {}
        Action { text: "Settings…"; shortcut: "Ctrl+,"; onTriggered: bar.commands.openSettings() }
        // Hiding an application is minimising its window here: Window › Minimize does it.
        MenuSeparator {}
        Action { text: "Quit Quillmere"; shortcut: "Ctrl+Q"; onTriggered: Qt.quit() }
    }

    BarMenu {
        title: "Edit"
        Action { text: "Undo"; shortcut: "Ctrl+Z"; onTriggered: bar.sendToEditTarget(["undo"]) }
        Action { text: "Redo"; shortcut: "Ctrl+Shift+Z"; onTriggered: bar.sendToEditTarget(["redo"]) }
        MenuSeparator {}
        Action { text: "Cut"; shortcut: "Ctrl+X"; onTriggered: bar.sendToEditTarget(["cut"]) }
        Action { text: "Copy"; shortcut: "Ctrl+C"; onTriggered: bar.sendToEditTarget(["copy", "copySelection"]) }
        Action { text: "Paste"; shortcut: "Ctrl+V"; onTriggered: bar.sendToEditTarget(["paste", "pasteFromClipboard"]) }
        Action { text: "Select All"; shortcut: "Ctrl+A"; onTriggered: bar.sendToEditTarget(["selectAll"]) }
    }

    BarMenu {
        title: "Canvas"
        Action { text: "Capture Screenshot"; shortcut: "Ctrl+Shift+S"; onTriggered: bar.commands.captureScreenshot() }
        Action { text: "Zoom to Fit"; shortcut: "Ctrl+0"; onTriggered: bar.commands.zoomToFit() }
        Action { text: "Tile Nodes"; shortcut: "Ctrl+Shift+T"; onTriggered: bar.commands.tileNodes() }
        Action { text: "Agent Updates"; shortcut: "Ctrl+Shift+A"; onTriggered: bar.commands.toggleAgentUpdates() }
    }

    BarMenu {
        title: "Window"
        Action { text: "Minimize"; shortcut: "Ctrl+M"; onTriggered: bar.Window.window.showMinimized() }
        Action {
            text: "Maximize"
            onTriggered: bar.Window.window.visibility === Window.Maximized ? bar.Window.window.showNormal() : bar.Window.window.showMaximized()
        }
    }

    BarMenu {
        title: "Help"
        Action { text: "Report an Issue…"; onTriggered: bar.commands.reportIssue() }
    }
}
