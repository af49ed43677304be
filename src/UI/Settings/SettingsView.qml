import QtQuick
import Quillmere.UI

// The settings sheet: a fixed dark card over the dimmed window with a title bar and
// one scrolling column of sections in a fixed order. Its content is made afresh each
// time it opens, and the model starts its state afresh with it; closing it (the close
// button or Escape) clears the flag that shows it.
Item {
    id: sheet

    readonly property var model: Env.settings

    function close() {
        Env.root.showSettings = false
    }

    objectName: "settingsView"
    visible: Env.root !== null && Env.root.showSettings

    // Escape closes the sheet wherever the focus is; an open popup of the sheet (the
    // language list) takes its own Escape first.
    Shortcut {
        sequences: ["Escape"]
        enabled: sheet.visible
        onActivated: sheet.close()
    }

    // Made afresh each time the sheet opens.
    Loader {
        anchors.fill: parent
        active: sheet.visible && sheet.model !== null
        source: "SettingsSheetContent.qml"
    }
}
