import QtQuick
import Quillmere.UI

// The canvas wallpaper: a video or image the user picks, or the built-in one.
Column {
    id: section

    property var model

    objectName: "settings.section.wallpaper"
    spacing: 10

    SettingsSectionHeader {
        title: "Live wallpaper"
        symbol: "photo.on.rectangle.angled"
    }
    SettingsExplanation {
        text: "Use the built-in aurora, or pick any video or image for your own wallpaper."
    }
    Row {
        spacing: 10

        SettingsButton {
            anchors.verticalCenter: parent.verticalCenter
            identifier: "settings.wallpaper.choose"
            text: "Choose video or image…"
            accessibleName: "Choose a wallpaper video or image"
            help: "Choose a local video or image for the canvas wallpaper"
            onClicked: section.model.chooseWallpaper()
        }
        PlainLabel {
            objectName: "settings.wallpaper.fileName"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 160)
            visible: section.model.wallpaperFileName !== ""
            text: section.model.wallpaperFileName
            elide: Text.ElideMiddle
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
        }
        SettingsButton {
            anchors.verticalCenter: parent.verticalCenter
            visible: section.model.wallpaperFileName !== ""
            identifier: "settings.wallpaper.restoreBuiltin"
            text: "Use built-in"
            accessibleName: "Use the built-in aurora wallpaper"
            help: "Restore the built-in aurora wallpaper"
            onClicked: section.model.useBuiltInWallpaper()
        }
        PlainLabel {
            objectName: "settings.wallpaper.builtIn"
            anchors.verticalCenter: parent.verticalCenter
            visible: section.model.wallpaperFileName === ""
            text: "Built-in aurora active"
            font.pixelSize: Theme.fontCaption
            color: Theme.textFaint
        }
    }
}
