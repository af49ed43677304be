import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillmere.UI
import "KeyHolders.js" as KeyHolders

// The window's content: onboarding until the application is ready, then the
// workspace gallery or the canvas, with the wallpaper behind and the attention
// rail, toasts and voice HUD floating above whichever screen is shown, and the
// settings and report sheets over them.
Item {
    id: root

    readonly property var model: Env.root
    readonly property bool ready: model.ready
    readonly property string route: !ready ? "onboarding" : (model.isShowingGallery ? "gallery" : "canvas")

    // What floats at the window's foot keeps this far from its bottom edge.
    readonly property real footMargin: 22

    objectName: "rootView"

    // An open popup holding the keys answers Escape itself.
    function focusInPopup() {
        return KeyHolders.isWithin(Window.activeFocusItem, T.Overlay.overlay)
    }

    // Escape closes what floats above the cards before a terminal sees it: the canvas's
    // own rule first, then the typed panel, then focus mode. With none of them open the
    // shortcut is off and the key reaches the focused item.
    Shortcut {
        objectName: "escapeShortcut"
        sequences: ["Escape"]
        enabled: root.route === "canvas" && (Env.hud.showsTextTranscript || Env.canvas.focusedNodeID !== "")
                 && !root.focusInPopup()
        onActivated: {
            if (Env.canvas.handleEscape())
                return
            if (Env.hud.showsTextTranscript)
                Env.hud.showsTextTranscript = false
            else
                Env.canvas.exitFocus()
        }
    }

    // The picture of the background and the screen, cached while only the beat's small
    // motions move: not while the aurora or a video moves or the canvas pans.
    StillScene {
        anchors.fill: parent
        mayCache: (Env.wallpaper === null || (!Env.wallpaper.auroraMoves && !Env.wallpaper.showsVideo))
                  && !(root.route === "canvas" && Env.canvas.interactionHold)

        WallpaperView {
            anchors.fill: parent
        }

        Loader {
            id: mainContent
            objectName: "mainContent"
            anchors.fill: parent
            // Set once the first screen has loaded: a launch shows it at once, in its first frame,
            // and only a change of screen after that fades in.
            property bool routed: false

            // Loaded by name: the screens not shown, and what they import, load only when shown.
            source: root.route === "onboarding" ? "OnboardingView.qml"
                    : root.route === "gallery" ? "WorkspaceGalleryView.qml" : "CanvasScreen.qml"
            onLoaded: {
                if (routed)
                    fadeIn.restart()
                routed = true
            }

            NumberAnimation {
                id: fadeIn
                target: mainContent.item
                property: "opacity"
                from: 0
                to: 1
                duration: Env.reduceMotion ? 0 : Theme.routeFadeDuration
                easing.type: Easing.InOutQuad
            }
        }
    }

    ColumnLayout {
        objectName: "topTrailingColumn"
        anchors.top: parent.top
        anchors.right: parent.right
        // Below a focused card's header, whose buttons sit under this corner.
        anchors.topMargin: Math.max(64, (Env.canvas?.focusedHeaderBottom ?? 0) + Theme.stackSpacing)
        anchors.rightMargin: 18
        spacing: Theme.stackSpacing

        AttentionRail {
            Layout.alignment: Qt.AlignRight
            visible: root.ready && root.model.attentionCardsEnabled
        }
    }

    VoiceHUD {
        id: hud
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.footMargin
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.ready
    }

    // Over the screen and the pill, under the toasts its sections post.
    SettingsView {
        anchors.fill: parent
        visible: root.ready && root.model.showSettings
    }

    // Toasts rise from the foot of the trailing edge: at the top they would lie over the
    // header buttons of the cards there. They keep beside the voice HUD, or above it
    // where the window is too narrow for both.
    ToastStack {
        readonly property bool besideHud: !hud.visible || x >= hud.x + hud.width + Theme.stackSpacing

        anchors.right: parent.right
        anchors.rightMargin: 18
        anchors.bottom: parent.bottom
        anchors.bottomMargin: besideHud ? root.footMargin : root.footMargin + hud.height + Theme.stackSpacing
    }

    ReportSheet {
        anchors.fill: parent
        visible: root.model.reportPresenting
    }
}
