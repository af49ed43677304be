pragma ComponentBehavior: Bound
import QtQuick

// The permissions step: one card per permission and the notification card. What
// voice needs follows the audio output; without it the user may go on with typed
// commands.
Column {
    id: page

    property var model

    function defaultAction() {
        if (model.requiredPermissionsGranted)
            model.continueFromPermissions(false)
    }

    objectName: "onboardingPermissions"
    spacing: Theme.pageSpacing

    Symbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "checkmark.shield.fill"
        size: 34
        weight: Font.Medium
        color: Theme.success
    }
    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Let Quillmere help"
        font.pixelSize: Theme.fontTitle2
        font.bold: true
    }
    PlainLabel {
        width: parent.width
        text: "Approve the abilities you want to use. Your current audio output determines what voice needs."
        font.pixelSize: Theme.fontCallout
        color: Theme.textBody
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    PlainLabel {
        width: parent.width
        text: "The Computer Use skill uses Accessibility for labeled controls. Screen Recording enables visual recovery when an app is custom-drawn or its labels are incomplete, and also supports Quillmere's audio-isolation features."
        font.pixelSize: Theme.fontFootnote
        color: Theme.textLabel
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Column {
        width: parent.width
        spacing: Theme.stackSpacing

        Repeater {
            model: ["microphone", "speechRecognition", "screenRecording", "accessibility", "automation"]

            PermissionCard {
                required property string modelData
                width: page.width
                kind: modelData
                isRequired: {
                    page.model.outputEchoFree
                    return page.model.permissionRequired(modelData)
                }
            }
        }
        NotificationPermissionCard {
            width: page.width
        }
    }
    PlainLabel {
        objectName: "onboarding.permissionsNotice"
        width: parent.width
        visible: text !== ""
        text: page.model.permissionsNotice
        font.pixelSize: Theme.fontFootnote
        color: Theme.warning
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.itemSpacingLoose

        GlassButton {
            objectName: "onboarding.permissionsBack"
            text: "Back"
            focusPolicy: Qt.NoFocus
            onClicked: page.model.advance(1)
        }
        GlassButton {
            objectName: "onboarding.permissionsContinue"
            text: "Continue"
            prominent: true
            enabled: page.model.requiredPermissionsGranted
            focusPolicy: Qt.NoFocus
            onClicked: page.model.continueFromPermissions(false)
        }
    }
    GlassButton {
        objectName: "onboarding.continueTyped"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !page.model.requiredPermissionsGranted
        text: "Continue with typed commands"
        focusPolicy: Qt.NoFocus
        onClicked: page.model.continueFromPermissions(true)
    }
    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !page.model.requiredPermissionsGranted
        text: "You can add voice permissions later in Settings."
        font.pixelSize: Theme.fontFootnote
        color: Theme.textTertiary
    }
}
