pragma ComponentBehavior: Bound
import QtQuick

// The first page: what the application does, and the way in.
Column {
    id: page

    property var model

    function defaultAction() { model.advance(1) }

    objectName: "onboardingWelcome"
    spacing: Theme.pageSpacing

    Symbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "wand.and.stars"
        size: 44
        weight: Font.Medium
        color: Theme.onboardingSymbol
        secondaryColor: Theme.onboardingSymbolGradientEnd
    }
    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Meet Quillmere"
        font.pixelSize: Theme.fontLargeTitle
        font.bold: true
    }
    PlainLabel {
        width: parent.width
        text: "Your voice-controlled command center. Talk to Quillmere and it can open supported apps, run coding agents in glass terminals, capture your screen, and help explain visible content when asked."
        font.pixelSize: Theme.fontCallout
        color: Theme.textBody
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
    }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 6
        bottomPadding: 6
        spacing: Theme.itemSpacingLoose

        Repeater {
            model: [
                { symbol: "waveform", text: "Talk naturally — Quillmere talks back, always in the same voice" },
                { symbol: "terminal.fill", text: "Claude Code, Codex, Gemini CLI, OpenCode, Cursor and Grok Build" },
                { symbol: "camera.viewfinder", text: "Capture, draw on, and hand screenshots to a supported terminal agent" },
                { symbol: "cursorarrow.motionlines", text: "Control supported computer apps through Accessibility when a direct Quillmere workflow is unavailable" }
            ]

            OnboardingFeatureRow {
                required property var modelData
                symbol: modelData.symbol
                text: modelData.text
                maximumWidth: page.width
            }
        }
    }
    GlassButton {
        objectName: "onboarding.getStarted"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Get started"
        prominent: true
        focusPolicy: Qt.NoFocus
        onClicked: page.defaultAction()
    }
}
