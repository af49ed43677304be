import QtQuick
import Quillmere.UI

// The "Observed assistant requests" section of the settings sheet.
Column {
    property var model

    objectName: "settings.section.requestReliability"
    spacing: 10

    SettingsSectionHeader {
        title: "Observed assistant requests"
        symbol: "chart.bar.xaxis"
    }
}
