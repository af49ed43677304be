pragma ComponentBehavior: Bound

import QtQuick
import Quillmere.UI

// The window's background: the user's image or video, else the drawn aurora, under a
// dark scrim. The model chooses; a video plays muted (no audio output at all, so a
// machine without a sound server plays it too), loops, fills the window and pauses
// when the model says.
Item {
    id: view

    readonly property WallpaperModel model: Env.wallpaper

    objectName: "wallpaper"

    Binding {
        target: view.model
        when: view.model !== null
        property: "window"
        value: view.Window.window
    }

    Repeater {
        model: view.model && view.model.showsAurora ? 1 : 0

        AuroraWallpaper {
            objectName: "wallpaper.aurora"
            width: view.width
            height: view.height
            moving: view.model.auroraMoves
            baseColours: [Theme.auroraBaseStart, Theme.auroraBaseMiddle, Theme.auroraBaseEnd]
            blobColours: [Theme.auroraBlob1, Theme.auroraBlob2, Theme.auroraBlob3, Theme.auroraBlob4,
                          Theme.auroraBlob5]
            scrimColours: [Theme.wallpaperScrimTop, Theme.wallpaperScrimMiddle, Theme.wallpaperScrimBottom]
        }
    }

    Repeater {
        model: view.model && view.model.showsImage ? 1 : 0

        WallpaperImage {
            objectName: "wallpaper.image"
            width: view.width
            height: view.height
            wallpaper: view.model
        }
    }

    // One player while the video shows: a new file takes its place in it. Loaded by name,
    // so Qt Multimedia loads only once a video shows.
    Loader {
        active: view.model !== null && view.model.showsVideo
        width: view.width
        height: view.height
        source: "WallpaperVideo.qml"
    }

    // Over a picture or a video; the aurora paints it into its own picture.
    Rectangle {
        objectName: "wallpaper.scrim"
        anchors.fill: parent
        visible: !(view.model && view.model.showsAurora)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.wallpaperScrimTop }
            GradientStop { position: 0.5; color: Theme.wallpaperScrimMiddle }
            GradientStop { position: 1.0; color: Theme.wallpaperScrimBottom }
        }
    }
}
