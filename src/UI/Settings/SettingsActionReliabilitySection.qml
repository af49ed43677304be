import QtQuick
import Quillmere.UI

// The "Individual action results" section of the settings sheet.
Column {
    property var model

    objectName: "settings.section.actionReliability"
    spacing: 10

    SettingsSectionHeader {
        title: "Individual action results"
        symbol: "checkmark.circle.fill"
    }
}
