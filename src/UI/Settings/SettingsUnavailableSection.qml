import QtQuick
import Quillmere.UI

// A section this build does not have yet: its header in its place and one line saying so.
Column {
    property string title
    property string symbol

    spacing: 10

    SettingsSectionHeader {
        title: parent.title
        symbol: parent.symbol
    }
    PlainLabel {
        objectName: "settings.unavailable"
        width: parent.width
        text: "Not available in this build."
        font.pixelSize: Theme.fontCaption
        color: Theme.textCaption
        wrapMode: Text.Wrap
    }
}
