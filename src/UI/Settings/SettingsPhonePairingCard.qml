import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The pairing card of the phone section: the one-time code beside what to do with it,
// the connection state and the buttons for a new code and the link. While there is no
// code a spinner holds its place, the same size as the code on its white ground.
Rectangle {
    id: card

    property var model
    readonly property bool codeShown: code.status === Image.Ready

    objectName: "settings.remoteControl.pairingCard"
    implicitHeight: content.implicitHeight + 24
    radius: Theme.settingsPhoneCardRadius
    color: Theme.settingsCardFill

    Row {
        id: content
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 16

        Item {
            id: codeFrame
            width: 164
            height: 164

            Rectangle {
                objectName: "settings.remoteControl.codeGround"
                anchors.fill: parent
                visible: card.codeShown
                radius: Theme.settingsPhoneCardRadius
                color: Theme.settingsPhoneCodeGround

                Image {
                    id: code
                    objectName: "settings.remoteControl.code"
                    x: 8
                    y: 8
                    width: 148
                    height: 148
                    // Only the invite's generation stands in the source, never the link.
                    source: card.model.codeSource
                    asynchronous: false
                    cache: false
                    smooth: false
                    mipmap: false
                    fillMode: Image.Stretch
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Pairing code for a phone remote"
                }
            }
            BusyIndicator {
                objectName: "settings.remoteControl.codeSpinner"
                anchors.fill: parent
                visible: !card.codeShown
                running: visible
            }
        }
        Column {
            width: content.width - codeFrame.width - content.spacing
            spacing: 8

            PlainLabel {
                objectName: "settings.remoteControl.scanText"
                width: parent.width
                text: "Scan this with a phone remote built on Quillmere's remote kit. No phone app ships with this build."
                font.pixelSize: Theme.fontFootnote
                color: Theme.textPrimary
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "settings.remoteControl.expiryText"
                width: parent.width
                text: card.model.expiryText
                font.pixelSize: Theme.fontCaption
                color: Theme.textCaption
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "settings.remoteControl.status"
                // Read out as it changes: a screen reader hears whether the phone is connected.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                text: card.model.statusLine
                font.pixelSize: Theme.fontCaption
                color: card.model.statusIsReady ? Theme.settingsPhoneReady : Theme.settingsPhoneFaint
                wrapMode: Text.Wrap
            }
            Row {
                spacing: 8

                SettingsButton {
                    identifier: "settings.remoteControl.newCode"
                    text: "New code"
                    accessibleName: "New code"
                    onClicked: card.model.newCode()
                }
                SettingsButton {
                    identifier: "settings.remoteControl.copyLink"
                    text: card.model.copied ? "Copied" : "Copy link"
                    accessibleName: text
                    help: "Copy the pairing link to open it on the phone"
                    onClicked: card.model.copyLink()
                }
            }
        }
    }
}
