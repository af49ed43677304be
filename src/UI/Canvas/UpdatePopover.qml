import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// What the update capsule opens: the release and the running version, the release's
// notes, and by the update center's phase the install with a way to the settings, the
// download's progress, the failure with a retry, or the install under way.
Column {
    id: popover

    property var model

    readonly property string phase: popover.model ? popover.model.phase : "idle"

    signal settingsRequested()

    objectName: "updatePopoverContent"
    width: Theme.updatePopoverWidth
    padding: Theme.updatePopoverPadding
    spacing: Theme.updatePopoverSpacing

    readonly property real innerWidth: width - 2 * padding

    Row {
        spacing: 10

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.down.circle.fill"
            size: Theme.updatePopoverSymbolSize
            weight: Font.DemiBold
            color: Theme.updateMint
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            PlainLabel {
                objectName: "updatePopover.title"
                text: "Quillmere " + (popover.model ? popover.model.releaseVersion : "")
                font.pixelSize: Theme.updatePopoverTitleFont
                font.weight: Font.Bold
            }
            PlainLabel {
                objectName: "updatePopover.youHave"
                text: "Update available · you have " + (popover.model ? popover.model.currentVersion : "")
                font.pixelSize: Theme.updateDetailFont
                color: Theme.updatePopoverSecondary
            }
        }
    }
    // The notes come from the release feed: plain text, as tall as they need.
    PlainLabel {
        objectName: "updatePopover.notes"
        width: popover.innerWidth
        visible: text.length > 0
        text: popover.model ? popover.model.releaseNotes : ""
        font.pixelSize: Theme.updateNotesFont
        color: Theme.updatePopoverSecondary
        wrapMode: Text.Wrap
    }
    Column {
        objectName: "updatePopover.progress"
        width: popover.innerWidth
        spacing: 7
        visible: popover.phase === "downloading"

        UpdateProgressBar {
            objectName: "updatePopover.progressBar"
            width: parent.width
            value: popover.model ? popover.model.progress : 0
        }
        PlainLabel {
            objectName: "updatePopover.progressText"
            text: "Downloading… " + (popover.model ? popover.model.percent : 0) + "%"
            font.pixelSize: Theme.updateDetailFont
            font.weight: Font.Medium
            color: Theme.updatePopoverSecondary
        }
    }
    Column {
        objectName: "updatePopover.failed"
        width: popover.innerWidth
        spacing: 10
        visible: popover.phase === "failed"

        PlainLabel {
            objectName: "updatePopover.failure"
            width: parent.width
            text: popover.model ? popover.model.failureMessage : ""
            font.pixelSize: Theme.updateDetailFont
            color: Theme.updateFailure
            wrapMode: Text.Wrap
        }
        GlassButton {
            objectName: "updatePopover.retry"
            prominent: true
            focusPolicy: Qt.NoFocus
            text: "Try again"
            onClicked: popover.model.install()
        }
    }
    Row {
        objectName: "updatePopover.installing"
        width: popover.innerWidth
        spacing: 6
        visible: popover.phase === "installing"

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark.shield.fill"
            size: Theme.updateDetailFont
            color: Theme.updateMint
        }
        PlainLabel {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24
            text: "Verifying and installing — Quillmere will reopen automatically."
            font.pixelSize: Theme.updateDetailFont
            font.weight: Font.Medium
            color: Theme.updateMint
            wrapMode: Text.Wrap
        }
    }
    Row {
        objectName: "updatePopover.actions"
        spacing: 10
        visible: popover.phase === "idle" || popover.phase === "checking"

        GlassButton {
            objectName: "updatePopover.install"
            anchors.verticalCenter: parent.verticalCenter
            prominent: true
            focusPolicy: Qt.NoFocus
            text: "Download & install"
            onClicked: popover.model.install()
        }
        GlassButton {
            objectName: "updatePopover.openSettings"
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.NoFocus
            text: "Open Settings"
            onClicked: popover.settingsRequested()
        }
    }
}
