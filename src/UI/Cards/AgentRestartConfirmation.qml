import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// Asks before an action that would restart or interrupt a chat card's agent. The
// owner sets `request` (an object with "id", "title", "message", "confirmLabel",
// "isDestructive" and "perform") and clears it on `dismissed`, which follows every
// way the question goes away. Confirming runs the presented request's `perform` once,
// even though the owner's request is cleared as the question closes.
Item {
    id: owner

    property var request: null

    signal dismissed()

    onRequestChanged: {
        if (request) {
            confirmation.presented = request
            confirmation.open()
        } else if (confirmation.visible) {
            confirmation.close()
        }
    }

    KeysReturn { id: keys }

    Dialog {
        id: confirmation

        // The request being asked, kept apart from the owner's.
        property var presented: null

        function confirm() {
            const answered = presented
            presented = null
            close()
            if (answered && answered.perform)
                answered.perform()
        }

        objectName: "restartConfirmation"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        width: 320
        padding: 18

        onAboutToShow: keys.remember()
        onClosed: {
            presented = null
            keys.giveBack()
            owner.dismissed()
        }

        background: Rectangle {
            color: Theme.popoverBackground
            radius: Theme.popoverRadius
            border.color: Theme.popoverBorder
        }
        contentItem: Column {
            objectName: "restartConfirmationContent"
            spacing: 8
            PlainLabel {
                objectName: "restartConfirmationTitle"
                width: parent.width
                text: confirmation.presented ? confirmation.presented.title : ""
                font.pixelSize: Theme.fontCallout
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "restartConfirmationMessage"
                width: parent.width
                text: confirmation.presented ? confirmation.presented.message : ""
                color: Theme.textSecondary
                font.pixelSize: Theme.fontFootnote
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                GlassButton {
                    objectName: "restartConfirmationConfirm"
                    text: confirmation.presented ? confirmation.presented.confirmLabel : ""
                    contentItem: PlainLabel {
                        text: confirmation.presented ? confirmation.presented.confirmLabel : ""
                        font.pixelSize: Theme.fontBody
                        font.weight: Font.Medium
                        color: confirmation.presented && confirmation.presented.isDestructive ? Theme.destructiveText
                                                                                             : Theme.textPrimary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: confirmation.confirm()
                }
                GlassButton {
                    objectName: "restartConfirmationCancel"
                    text: "Cancel"
                    onClicked: confirmation.close()
                }
            }
        }
    }
}
