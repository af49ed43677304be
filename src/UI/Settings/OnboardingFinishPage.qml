pragma ComponentBehavior: Bound
import QtQuick

// The last page: how to start talking, a few first requests, and the way in.
Column {
    id: page

    property var model

    function defaultAction() { model.complete() }

    objectName: "onboardingFinish"
    spacing: Theme.pageSpacing

    Symbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "sparkles"
        size: 38
        weight: Font.Medium
        color: Theme.finishSymbol
    }
    PlainLabel {
        objectName: "onboarding.finishTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: page.model.finishTitle
        font.pixelSize: Theme.fontTitle1
        font.bold: true
    }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 4
        bottomPadding: 4
        spacing: Theme.shortcutListSpacing

        Repeater {
            model: [
                { symbol: "keyboard", text: page.model.shortcutRow },
                { symbol: "bubble.left.and.bubble.right.fill", text: "Try: “Open a Claude terminal and ask it to explain this repo”" },
                { symbol: "camera.viewfinder", text: "Try: “Take a screenshot and tell me what you see”" },
                { symbol: "gearshape.fill", text: "Voice, hotkey, and wallpaper live in Settings" }
            ]

            OnboardingFeatureRow {
                required property var modelData
                symbol: modelData.symbol
                text: modelData.text
                symbolSize: 13
                columnWidth: 22
                maximumWidth: page.width
            }
        }
    }
    PlainLabel {
        objectName: "onboarding.voiceSentence"
        width: parent.width
        text: page.model.voiceSentence
        font.pixelSize: Theme.fontBody
        color: Theme.textDetail
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    PlainLabel {
        objectName: "onboarding.finishStatus"
        width: parent.width
        text: page.model.finishStatus
        font.pixelSize: Theme.fontFootnote
        color: Theme.textDetail
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    GlassButton {
        objectName: "onboarding.enter"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Enter Quillmere"
        prominent: true
        focusPolicy: Qt.NoFocus
        onClicked: page.defaultAction()
    }
}
