import QtQuick

// The first page: what the application does, and the way in.
Column {
    id: page

    property var model

    function defaultAction() { model.advance(1) }

    objectName: "onboardingWelcome"
    spacing: 18

    Symbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "wand.and.stars"
        size: 44
        weight: Font.Medium
        color: Qt.rgba(0.65, 0.9, 1.0, 1)
        secondaryColor: Qt.rgba(0.75, 0.65, 1.0, 1)
    }
    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Meet Quillmere"
        font.pixelSize: 30
        font.bold: true
    }
    PlainLabel {
        width: parent.width
        text: "Your voice-controlled command center. Talk to Quillmere and it can open supported apps, run coding agents in glass terminals, capture your screen, and help explain visible content when asked."
        font.pixelSize: 14
        color: Qt.rgba(1, 1, 1, 0.75)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
    }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 6
        bottomPadding: 6
        spacing: 12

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
