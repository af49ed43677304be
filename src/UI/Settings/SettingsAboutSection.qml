import QtQuick
import Quillmere.UI

// The application's version and what it is.
Column {
    property var model

    objectName: "settings.section.about"
    spacing: 6

    SettingsSectionHeader {
        title: "About"
        symbol: "info.circle"
    }
    PlainLabel {
        objectName: "settings.about.text"
        width: parent.width
        text: parent.model.aboutText
        font.pixelSize: Theme.fontCaption
        color: Theme.textCaption
        wrapMode: Text.Wrap
    }
}
