import QtQuick
import Quillmere.UI

// The "Gemini API key" section of the settings sheet.
Column {
    property var model

    objectName: "settings.section.apiKey"
    spacing: 10

    SettingsSectionHeader {
        title: "Gemini API key"
        symbol: "key.fill"
    }
}
