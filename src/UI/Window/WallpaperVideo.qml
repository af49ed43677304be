pragma ComponentBehavior: Bound

import QtQuick
import QtMultimedia
import Quillmere.UI

// The video wallpaper: played muted (no audio output at all, so a machine without a sound
// server plays it too), looping, filling the window and paused when the model says.
Item {
    id: video

    readonly property WallpaperModel model: Env.wallpaper
    readonly property MediaPlayer player: player
    readonly property bool paused: model !== null && model.videoPaused

    function follow() {
        if (video.paused)
            player.pause()
        else
            player.play()
    }

    objectName: "wallpaper.video"
    onPausedChanged: follow()
    Component.onCompleted: follow()

    MediaPlayer {
        id: player
        source: video.model !== null ? video.model.videoUrl : ""
        loops: MediaPlayer.Infinite
        videoOutput: output
        // A new source stops the player: it goes on as the pause says.
        onSourceChanged: video.follow()
    }

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
    }
}
