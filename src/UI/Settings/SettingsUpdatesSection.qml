import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The "Updates" section of the settings sheet: the running version with "Check now",
// or the release found with its notes and what the install is doing. It only reads the
// update center and starts its check and its install; the center reports every outcome
// through its phase.
Column {
    id: section

    property var model

    readonly property string phase: section.model ? section.model.phase : "idle"
    readonly property bool available: section.model !== null && section.model !== undefined && section.model.available

    objectName: "settings.section.updates"
    spacing: 10

    Row {
        spacing: 8

        SettingsSectionHeader {
            anchors.verticalCenter: parent.verticalCenter
            title: "Updates"
            symbol: "arrow.down.circle.fill"
        }
        Rectangle {
            objectName: "settings.updates.attentionDot"
            anchors.verticalCenter: parent.verticalCenter
            visible: section.available
            width: Theme.updateAttentionDotSize
            height: width
            radius: width / 2
            color: Theme.updateAttentionDot
        }
    }

    Rectangle {
        objectName: "settings.updates.card"
        visible: section.available
        width: parent.width
        height: card.implicitHeight + 2 * Theme.updateCardPadding
        radius: Theme.updateCardRadius
        color: Theme.updateCardFill
        border.width: 1
        border.color: Theme.updateCardBorder

        Column {
            id: card
            x: Theme.updateCardPadding
            y: Theme.updateCardPadding
            width: parent.width - 2 * Theme.updateCardPadding
            spacing: 10

            Row {
                width: parent.width
                spacing: 8

                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "sparkles"
                    size: Theme.updateCardTitleFont
                    color: Theme.updateMint
                }
                PlainLabel {
                    objectName: "settings.updates.releaseTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Quillmere " + (section.model ? section.model.releaseVersion : "") + " is available"
                    font.pixelSize: Theme.updateCardTitleFont
                    font.weight: Font.Bold
                    color: Theme.updateTitle
                }
                PlainLabel {
                    objectName: "settings.updates.youHave"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "(you have " + (section.model ? section.model.currentVersion : "") + ")"
                    font.pixelSize: Theme.updateDetailFont
                    color: Theme.updateCurrentVersion
                }
            }
            // The notes come from the release feed: plain text, every line of it.
            PlainLabel {
                objectName: "settings.updates.notes"
                width: parent.width
                visible: text.length > 0
                text: section.model ? section.model.releaseNotes : ""
                font.pixelSize: Theme.updateNotesFont
                color: Theme.updateNotes
                wrapMode: Text.Wrap
            }
            Column {
                objectName: "settings.updates.progress"
                width: parent.width
                spacing: 6
                visible: section.phase === "downloading"

                UpdateProgressBar {
                    objectName: "settings.updates.progressBar"
                    width: parent.width
                    value: section.model ? section.model.progress : 0
                }
                PlainLabel {
                    objectName: "settings.updates.progressText"
                    text: "Downloading… " + (section.model ? section.model.percent : 0) + "%"
                    font.pixelSize: Theme.updateDetailFont
                    color: Theme.updateProgressText
                }
            }
            PlainLabel {
                objectName: "settings.updates.installFailure"
                // Read out with its reason: a screen reader hears why the update failed, not only that it did.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                visible: section.phase === "failed"
                text: section.model ? section.model.failureMessage : ""
                font.pixelSize: Theme.updateDetailFont
                color: Theme.updateFailure
                wrapMode: Text.Wrap
            }
            SettingsButton {
                identifier: "settings.updates.retryInstall"
                visible: section.phase === "failed"
                prominent: true
                text: "Try again"
                accessibleName: "Retry downloading and installing Quillmere update"
                help: "Retry the failed Quillmere update installation"
                onClicked: section.model.install()
            }
            Row {
                objectName: "settings.updates.installing"
                width: parent.width
                spacing: 6
                visible: section.phase === "installing"

                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "checkmark.shield"
                    size: Theme.updateNotesFont
                    color: Theme.updateMint
                }
                PlainLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 24
                    text: "Verifying signature and installing — Quillmere will relaunch itself."
                    font.pixelSize: Theme.updateNotesFont
                    color: Theme.updateMint
                    wrapMode: Text.Wrap
                }
            }
            SettingsButton {
                identifier: "settings.updates.install"
                visible: section.phase === "idle" || section.phase === "checking"
                prominent: true
                text: "Download & install"
                accessibleName: "Download and install Quillmere update"
                help: "Download, verify and install the available Quillmere update"
                onClicked: section.model.install()
            }
        }
    }

    Row {
        objectName: "settings.updates.upToDate"
        visible: !section.available
        width: parent.width
        spacing: 10

        PlainLabel {
            objectName: "settings.updates.versionLine"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - check.width - parent.spacing)
            text: section.model ? "Quillmere " + section.model.currentVersion + " (build " + section.model.currentBuild
                                  + ")" + (section.model.upToDate ? " — up to date" : "") : ""
            font.pixelSize: Theme.fontFootnote
            color: Theme.updateVersionLine
            wrapMode: Text.Wrap
        }
        SettingsButton {
            id: check
            identifier: "settings.updates.check"
            anchors.verticalCenter: parent.verticalCenter
            enabled: section.phase !== "checking"
            text: section.phase === "checking" ? "Checking…" : "Check now"
            accessibleName: "Check for Quillmere updates"
            help: "Check whether a newer Quillmere version is available"
            onClicked: section.model.check()
        }
    }
    PlainLabel {
        objectName: "settings.updates.checkFailure"
        // Read out with its reason: a screen reader hears why the update failed, not only that it did.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: parent.width
        visible: !section.available && section.phase === "failed"
        text: section.model ? section.model.failureMessage : ""
        font.pixelSize: Theme.updateDetailFont
        color: Theme.updateFailure
        wrapMode: Text.Wrap
    }
    PlainLabel {
        objectName: "settings.updates.lastChecked"
        width: parent.width
        visible: !section.available && text.length > 0
        text: section.model ? section.model.lastCheckedText : ""
        font.pixelSize: Theme.updateLastCheckedFont
        color: Theme.updateLastChecked
        wrapMode: Text.Wrap
    }
}
