import QtQuick
import Quillmere.UI

// The window's background and screen as one picture while they hold still, with the small
// motions of the shared beat (a running turn's spinner, light, caret and clock) drawn over
// it: on the OpenGL renderer each of their beats then copies that picture into the frame and
// draws a few small items, where it drew every layer of every card. The picture is made only
// while such a motion runs and is drawn again whenever anything in it changes.
Item {
    id: scene

    default property alias content: clipped.data
    // False while the picture would change every frame anyway (the aurora moving, a pan).
    property bool mayCache: true

    Item {
        id: still
        anchors.fill: parent
        layer.enabled: overlay.caching
        // Drawn the way up the window is, so that an edge on a pixel's centre falls on the
        // same side of it as when drawn straight into the window.
        layer.textureMirroring: ShaderEffectSource.NoMirroring
        // On OpenGL the picture is copied into each frame rather than drawn through a shader.
        layer.effect: still.GraphicsInfo.api === GraphicsInfo.OpenGL ? copied : null

        // Inside the picture the scene draws within a clip, as in the window, which clips its
        // content: one set of pipelines serves both. Only then, as a clip also bounds where
        // the scene takes the pointer.
        Item {
            id: clipped
            anchors.fill: parent
            clip: still.layer.enabled
        }
    }
    Component {
        id: copied
        StillPicture {}
    }
    MotionOverlay {
        id: overlay
        objectName: "motionOverlay"
        anchors.fill: parent
        still: still
        allowed: scene.mayCache
    }
}
