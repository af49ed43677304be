import QtQuick
import Quillmere.UI

// The "Hotkey" section of the settings sheet.
Column {
    property var model

    objectName: "settings.section.hotkey"
    spacing: 10

    SettingsSectionHeader {
        title: "Hotkey"
        symbol: "keyboard"
    }
}
