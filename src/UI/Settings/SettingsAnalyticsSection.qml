import QtQuick
import Quillmere.UI

// The usage-analytics switch at the top of the list, with its caption; no header.
Column {
    property var model

    objectName: "settings.section.analytics"
    spacing: 6

    SettingsToggle {
        identifier: "settings.analytics.share"
        topPadding: 4
        width: parent.width
        text: "Share anonymous usage analytics"
        on: parent.model.analyticsSharing
        onSwitched: (value) => parent.model.analyticsSharing = value
    }
    PlainLabel {
        width: parent.width
        objectName: "settings.analytics.caption"
        text: parent.model.analyticsCaption
        font.pixelSize: Theme.fontMicro
        color: Theme.textPlaceholder
        wrapMode: Text.Wrap
    }
}
