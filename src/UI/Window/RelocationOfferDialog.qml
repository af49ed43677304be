import QtQuick
import QtQuick.Layouts
import Quillmere.UI

// The move offer, before anything else of the application starts: the question and its
// two answers, the copy while it runs, then the warning when it failed. The model decides
// what each answer does.
Window {
    id: dialog

    required property RelocationOfferModel model

    objectName: "relocationOffer"
    title: "Quillmere"
    flags: Qt.Dialog
    color: Theme.windowBackground
    width: 540
    height: content.implicitHeight + 2 * Theme.pageSpacing
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    // The close button is an answer too; refused while the copy runs.
    onClosing: (close) => close.accepted = dialog.model.dismiss()

    Shortcut {
        sequences: ["Escape"]
        onActivated: dialog.model.dismiss()
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Theme.pageSpacing
        spacing: Theme.sectionSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.itemSpacingLoose

            Symbol {
                objectName: "relocation.symbol"
                Layout.alignment: Qt.AlignTop
                name: dialog.model.failed ? "exclamationmark.triangle.fill" : "folder.fill"
                color: dialog.model.failed ? Theme.warning : Theme.accent
                size: Theme.fontTitle2
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.stackSpacingTight

                PlainLabel {
                    objectName: "relocation.title"
                    Layout.fillWidth: true
                    text: dialog.model.failed ? dialog.model.failureTitle : dialog.model.title
                    font.pixelSize: Theme.fontHeadline
                    font.weight: Font.DemiBold
                    wrapMode: Text.WordWrap
                }
                PlainLabel {
                    objectName: "relocation.message"
                    Layout.fillWidth: true
                    text: dialog.model.failed ? dialog.model.failureMessage : dialog.model.informativeText
                    color: Theme.textSecondary
                    wrapMode: Text.WordWrap
                }
                PlainLabel {
                    objectName: "relocation.progress"
                    Layout.fillWidth: true
                    visible: dialog.model.moving
                    text: "Copying and checking Quillmere…"
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontFootnote
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: Theme.groupSpacing

            GlassButton {
                objectName: "relocation.notNow"
                visible: !dialog.model.failed
                enabled: !dialog.model.moving
                text: "Not Now"
                onClicked: dialog.model.notNow()
            }
            GlassButton {
                objectName: "relocation.move"
                visible: !dialog.model.failed
                enabled: !dialog.model.moving
                prominent: true
                text: dialog.model.moveButtonText
                onClicked: dialog.model.move()
            }
            GlassButton {
                objectName: "relocation.continue"
                visible: dialog.model.failed
                prominent: true
                text: "Continue from Here"
                onClicked: dialog.model.continueFromHere()
            }
        }
    }
}
