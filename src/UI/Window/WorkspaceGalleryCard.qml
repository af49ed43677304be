import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillmere.UI

// One workspace of the gallery: a miniature of its layout, its name, folder and card
// counts, and its buttons. It holds no state and calls no store: the gallery answers
// its signals. The name and the folder come from the user's files: plain text.
Item {
    id: card

    required property string key
    required property string name
    required property string folderPath
    required property string summaryLine
    required property string layoutMode
    required property bool isActive
    required property bool canDelete

    signal openRequested()
    signal renameRequested()
    signal deleteRequested()
    signal revealRequested()

    objectName: "workspaceCard"
    implicitHeight: content.implicitHeight + 28

    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.galleryCardRadius
        tintOpacity: 0.39
        active: true
    }

    ColumnLayout {
        id: content
        x: 14
        y: 14
        width: card.width - 28
        spacing: 14

        Item {
            objectName: "cardPreview"
            Layout.fillWidth: true
            Layout.preferredHeight: 146

            Rectangle {
                anchors.fill: parent
                radius: Theme.galleryPreviewRadius
                color: Theme.galleryPreviewFill
            }
            LayoutPresetThumbnail {
                objectName: "cardThumbnail"
                anchors.fill: parent
                anchors.margins: 16
                mode: card.layoutMode
                selected: card.isActive
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5

            // The name takes what the badge leaves; a long one is cut at its end.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(nameLabel.implicitHeight, badge.implicitHeight)

                PlainLabel {
                    id: nameLabel
                    objectName: "cardName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - (card.isActive ? badge.width + 8 : 0))
                    text: card.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.fontTitle3
                    font.weight: Font.DemiBold
                }
                Rectangle {
                    id: badge
                    objectName: "activeBadge"
                    visible: card.isActive
                    anchors.verticalCenter: parent.verticalCenter
                    x: nameLabel.width + 8
                    width: badgeText.implicitWidth + 12
                    height: badgeText.implicitHeight + 6
                    radius: height / 2
                    color: Theme.galleryBadgeFill

                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: "ACTIVE"
                        color: Theme.galleryBadgeInk
                        font.pixelSize: Theme.galleryBadgeFont
                        font.weight: Font.Bold
                    }
                }
            }
            PlainLabel {
                objectName: "cardFolder"
                Layout.fillWidth: true
                text: card.folderPath
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: "monospace"
                font.pixelSize: Theme.fontMicro
                color: Theme.galleryFolderInk
            }
            PlainLabel {
                objectName: "cardSummary"
                text: card.summaryLine
                font.pixelSize: Theme.fontCaption
                color: Theme.gallerySummaryInk
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            GlassButton {
                objectName: "cardPrimaryButton"
                Layout.fillWidth: true
                text: card.isActive ? "Open" : "Switch"
                onClicked: card.openRequested()
            }
            GlassButton {
                id: folderButton
                objectName: "cardFolderButton"
                leftPadding: 12
                rightPadding: 12
                contentItem: Symbol {
                    name: "folder"
                    size: 13
                    weight: Font.Medium
                }
                onClicked: card.revealRequested()

                HelpTip {
                    text: "Show project folder in Files"
                    visible: folderButton.hovered
                }
            }
            Item {
                id: moreButton
                objectName: "cardMoreButton"
                implicitWidth: moreSymbol.width + 14
                implicitHeight: 32

                Symbol {
                    id: moreSymbol
                    anchors.centerIn: parent
                    name: "ellipsis"
                    size: 13
                    weight: Font.DemiBold
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: moreMenu.popup(moreButton, 0, moreButton.height + 4)
                }

                Menu {
                    id: moreMenu
                    objectName: "cardMenu"

                    PlainMenuItem {
                        objectName: "cardRenameItem"
                        text: "Rename"
                        symbol: "pencil"
                        onTriggered: card.renameRequested()
                    }
                    PlainMenuItem {
                        objectName: "cardRevealItem"
                        text: "Show Folder in Files"
                        symbol: "folder"
                        onTriggered: card.revealRequested()
                    }
                    MenuSeparator {}
                    PlainMenuItem {
                        objectName: "cardDeleteItem"
                        text: "Delete Workspace"
                        symbol: "trash"
                        destructive: true
                        enabled: card.canDelete
                        onTriggered: card.deleteRequested()
                    }
                }
            }
        }
    }

    // Over the whole card: the accent ring of the active workspace.
    Rectangle {
        objectName: "cardBorder"
        anchors.fill: parent
        radius: Theme.galleryCardRadius
        color: "transparent"
        border.width: card.isActive ? 1.5 : 1
        border.color: card.isActive ? Theme.galleryActiveBorder : Theme.galleryCardBorder
    }
}
