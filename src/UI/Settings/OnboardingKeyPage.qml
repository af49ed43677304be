import QtQuick
import QtQuick.Controls.Basic

// The key step: the user's Gemini API key, proven by a live voice check before it
// is stored. The field shows dots unless the user asks to see the key. When Google
// cannot be reached, the user may go on with the voice off and the key kept.
Column {
    id: page

    property var model

    function defaultAction() {
        if (model.keyPrimaryEnabled)
            model.validateKey()
    }
    function takeFocus() {
        field.forceActiveFocus()
        return true
    }

    objectName: "onboardingKey"
    spacing: Theme.pageSpacing

    Symbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "key.fill"
        size: 34
        weight: Font.Medium
        color: Theme.keySymbol
    }
    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Connect your Gemini key"
        font.pixelSize: Theme.fontTitle2
        font.bold: true
    }
    PlainLabel {
        width: parent.width
        text: "Quillmere's voice and brain run on Google Gemini. It needs your own Gemini API key; Google controls that key's availability, limits, and billing."
        font.pixelSize: Theme.fontCallout
        color: Theme.textBody
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Item {
        objectName: "onboarding.keyGuide"
        anchors.horizontalCenter: parent.horizontalCenter
        width: guide.implicitWidth
        height: guide.implicitHeight

        Accessible.role: Accessible.Link
        Accessible.name: "Open Google's Gemini API key guide"

        Row {
            id: guide
            spacing: Theme.iconLabelSpacingCompact

            PlainLabel {
                text: "Open Google's Gemini API key guide"
                font.pixelSize: Theme.fontBody
                font.weight: Font.Medium
                color: Theme.link
            }
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.up.right"
                size: 12.5
                weight: Font.Medium
                color: Theme.link
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: page.model.openKeyGuide()
        }
    }
    Row {
        width: parent.width
        spacing: Theme.groupSpacing

        TextField {
            id: field
            objectName: "onboarding.keyField"
            width: parent.width - parent.spacing - eye.width
            text: page.model.apiKeyInput
            onTextEdited: page.model.apiKeyInput = text
            echoMode: page.model.showKey ? TextInput.Normal : TextInput.Password
            placeholderText: page.model.keyPlaceholder
            placeholderTextColor: Theme.textPlaceholderDim
            enabled: !page.model.validating
            font.family: "monospace"
            font.pixelSize: Theme.fontBody
            color: Theme.textPrimary
            selectByMouse: true
            leftPadding: 14
            rightPadding: 14
            topPadding: 11
            bottomPadding: 11
            onAccepted: page.model.validateKey()
            Accessible.name: "Gemini API key"

            background: Rectangle {
                objectName: "onboarding.keyFieldBackground"
                radius: Theme.keyFieldRadius
                color: Theme.keyFieldFill
                border.width: 1
                border.color: page.model.keyRejected ? Theme.keyFieldRejectedBorder : Theme.keyFieldBorder
            }
        }
        Item {
            id: eye
            objectName: "onboarding.showKey"
            width: 28
            height: field.height

            Symbol {
                anchors.centerIn: parent
                name: page.model.showKey ? "eye.slash" : "eye"
                size: 15
                color: Theme.textTertiary
            }
            Accessible.role: Accessible.Button
            Accessible.name: page.model.showKey ? "Hide key" : "Show key"

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: page.model.showKey = !page.model.showKey
            }
        }
    }
    Row {
        objectName: "onboarding.keyError"
        width: parent.width
        spacing: Theme.iconLabelSpacing
        visible: page.model.keyError !== ""

        Symbol {
            name: "exclamationmark.triangle.fill"
            size: 12
            color: Theme.errorText
        }
        PlainLabel {
            objectName: "onboarding.keyErrorText"
            width: parent.width - 21
            text: page.model.keyError
            font.pixelSize: Theme.fontFootnote
            color: Theme.errorText
            wrapMode: Text.Wrap
        }
    }
    Column {
        objectName: "onboarding.voiceOffChoice"
        width: parent.width
        spacing: Theme.groupSpacing
        visible: page.model.offersVoiceOff

        PlainLabel {
            objectName: "onboarding.voiceOffText"
            width: parent.width
            text: "Terminal and chat cards work without Google. You can go on with the voice off: your Gemini key is kept and will be checked when you're online."
            font.pixelSize: Theme.fontFootnote
            color: Theme.textBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        GlassButton {
            objectName: "onboarding.continueVoiceOff"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Continue with voice off"
            focusPolicy: Qt.NoFocus
            onClicked: page.model.continueWithVoiceOff()
        }
    }
    Column {
        objectName: "onboarding.noKeyChoice"
        width: parent.width
        spacing: Theme.groupSpacing
        visible: page.model.offersNoKey

        PlainLabel {
            width: parent.width
            text: "No key yet? Terminal and chat cards work without one; you can add a key later in Settings › Gemini API key to turn the voice on."
            font.pixelSize: Theme.fontFootnote
            color: Theme.textBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        GlassButton {
            objectName: "onboarding.continueWithoutKey"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Continue without a key"
            focusPolicy: Qt.NoFocus
            onClicked: page.model.continueWithoutKey()
        }
    }
    Row {
        objectName: "onboarding.savedKeyNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.iconLabelSpacing
        visible: page.model.showsSavedKeyNotice

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "key.fill"
            size: 12.5
            color: Theme.success
        }
        PlainLabel {
            text: "A key is saved. Continue to test the voice connection."
            font.pixelSize: Theme.fontBody
            color: Theme.success
        }
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.itemSpacingLoose

        GlassButton {
            objectName: "onboarding.keyBack"
            text: "Back"
            focusPolicy: Qt.NoFocus
            onClicked: page.model.advance(0)
        }
        GlassButton {
            id: primary
            objectName: "onboarding.checkKey"
            text: page.model.keyPrimaryTitle
            prominent: true
            enabled: page.model.keyPrimaryEnabled
            focusPolicy: Qt.NoFocus
            onClicked: page.model.validateKey()

            contentItem: Row {
                spacing: Theme.iconLabelSpacingWide

                BusyIndicator {
                    objectName: "onboarding.checkingSpinner"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    padding: 0
                    visible: page.model.validating
                    running: visible
                }
                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    text: primary.text
                    font: primary.font
                    color: Theme.textOnAccent
                }
            }
        }
    }
}
