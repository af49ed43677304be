import QtQuick
import QtQuick.Controls.Basic

// The main menu. Window-wide shortcuts come from the actions; the application's own
// commands go to the delegate, editing commands to whatever item has the focus.
MenuBar {
    id: bar

    required property QtObject commands
    required property Window window

    signal aboutRequested()

    function sendToFocusItem(method) {
        const item = bar.window.activeFocusItem
        if (item && typeof item[method] === "function")
            item[method]()
    }

    Menu {
        title: "Quillmere"
        Action { text: "About Quillmere"; onTriggered: bar.aboutRequested() }
        MenuSeparator {}
        Action { text: "Settings…"; shortcut: "Ctrl+,"; onTriggered: bar.commands.openSettings() }
        MenuSeparator {}
        Action { text: "Hide Quillmere"; shortcut: "Ctrl+H"; onTriggered: bar.window.showMinimized() }
        MenuSeparator {}
        Action { text: "Quit Quillmere"; shortcut: "Ctrl+Q"; onTriggered: Qt.quit() }
    }

    Menu {
        title: "Edit"
        Action { text: "Undo"; shortcut: "Ctrl+Z"; onTriggered: bar.sendToFocusItem("undo") }
        Action { text: "Redo"; shortcut: "Ctrl+Shift+Z"; onTriggered: bar.sendToFocusItem("redo") }
        MenuSeparator {}
        Action { text: "Cut"; shortcut: "Ctrl+X"; onTriggered: bar.sendToFocusItem("cut") }
        Action { text: "Copy"; shortcut: "Ctrl+C"; onTriggered: bar.sendToFocusItem("copy") }
        Action { text: "Paste"; shortcut: "Ctrl+V"; onTriggered: bar.sendToFocusItem("paste") }
        Action { text: "Select All"; shortcut: "Ctrl+A"; onTriggered: bar.sendToFocusItem("selectAll") }
    }

    Menu {
        title: "Canvas"
        Action { text: "Capture Screenshot"; shortcut: "Ctrl+Shift+S"; onTriggered: bar.commands.captureScreenshot() }
        Action { text: "Zoom to Fit"; shortcut: "Ctrl+0"; onTriggered: bar.commands.zoomToFit() }
        Action { text: "Tile Nodes"; shortcut: "Ctrl+Shift+T"; onTriggered: bar.commands.tileNodes() }
        Action { text: "Agent Updates"; shortcut: "Ctrl+Shift+A"; onTriggered: bar.commands.toggleAgentUpdates() }
    }

    Menu {
        title: "Window"
        Action { text: "Minimize"; shortcut: "Ctrl+M"; onTriggered: bar.window.showMinimized() }
        Action {
            text: "Zoom"
            onTriggered: bar.window.visibility === Window.Maximized ? bar.window.showNormal() : bar.window.showMaximized()
        }
    }

    Menu {
        title: "Help"
        Action { text: "Report an Issue…"; onTriggered: bar.commands.reportIssue() }
    }
}
