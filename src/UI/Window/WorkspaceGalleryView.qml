pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillmere.UI

// Every workspace as a card, newest opened first, with the commands that create,
// open, rename and delete them, and the layout presets a canvas can use. Draws no
// background: the wallpaper shows through. Left only by opening a workspace.
Item {
    id: gallery

    readonly property var model: Env.gallery
    // As many columns as fit at their narrowest; each then widens up to its widest.
    readonly property int columns: Math.max(1, Math.floor((content.width + Theme.galleryGridSpacing)
                                                          / (Theme.galleryColumnMinimum + Theme.galleryGridSpacing)))
    readonly property real columnWidth: Math.min(Theme.galleryColumnMaximum,
                                                 (content.width - (columns - 1) * Theme.galleryGridSpacing) / columns)

    objectName: "workspaceGallery"

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 16
        spacing: 0

        Item {
            objectName: "galleryToolbar"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(760, gallery.width - 32)
            Layout.preferredHeight: toolbarRow.implicitHeight + 20

            SoftShadow {
                anchors.fill: parent
                cornerRadius: Theme.toolbarRadius
                blur: 20
                offsetY: 8
                strength: 0.35
            }
            GlassSurface {
                anchors.fill: parent
                cornerRadius: Theme.toolbarRadius
                tintOpacity: 0.43
                active: true
            }
            RowLayout {
                id: toolbarRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                spacing: 12

                Row {
                    spacing: 8
                    Symbol { anchors.verticalCenter: parent.verticalCenter; name: "wand.and.stars"; size: 14; weight: Font.DemiBold; color: Theme.brandMark }
                    Text { anchors.verticalCenter: parent.verticalCenter; text: "Quillmere"; color: Theme.galleryToolbarInk; font.pixelSize: Theme.fontBody; font.weight: Font.DemiBold }
                }
                Rectangle {
                    implicitWidth: 1
                    implicitHeight: 16
                    color: Theme.galleryDivider
                }
                Rectangle {
                    objectName: "galleryLocation"
                    implicitWidth: locationRow.implicitWidth + 2 * Theme.galleryLocationPaddingH
                    implicitHeight: locationRow.implicitHeight + 2 * Theme.galleryLocationPaddingV
                    radius: height / 2
                    color: Theme.galleryLocationFill

                    Row {
                        id: locationRow
                        anchors.centerIn: parent
                        spacing: Theme.iconLabelSpacing
                        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "square.grid.2x2"; size: 12; weight: Font.DemiBold; color: Theme.galleryToolbarInk }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: "Workspaces"; color: Theme.galleryToolbarInk; font.pixelSize: Theme.fontFootnote; font.weight: Font.DemiBold }
                    }
                }
                Item { Layout.fillWidth: true }
                UpdateDockButton { model: gallery.model.updates }
                GlassButton {
                    id: newButton
                    objectName: "galleryNewButton"
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.DemiBold
                    topPadding: 6
                    bottomPadding: 6
                    leftPadding: 12
                    rightPadding: 12
                    contentItem: Row {
                        spacing: Theme.iconLabelSpacing
                        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "plus"; size: 11; weight: Font.DemiBold }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: "New Workspace"; color: Theme.textPrimary; font: newButton.font }
                    }
                    onClicked: gallery.model.chooseFolderAndCreate()
                }
                Item {
                    id: openButton
                    objectName: "galleryOpenButton"
                    visible: gallery.model.hasActiveWorkspace
                    Layout.maximumWidth: 220
                    implicitWidth: openRow.implicitWidth
                    implicitHeight: openRow.implicitHeight

                    RowLayout {
                        id: openRow
                        anchors.fill: parent
                        spacing: Theme.iconLabelSpacing
                        PlainLabel {
                            Layout.fillWidth: true
                            text: "Open " + gallery.model.activeName
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.galleryToolbarInk
                            font.pixelSize: Theme.fontFootnote
                            font.weight: Font.Medium
                        }
                        Symbol { name: "arrow.right"; size: 11; weight: Font.Medium; color: Theme.galleryToolbarInk }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: gallery.model.openActive()
                    }
                }
            }
        }

        Flickable {
            id: flick
            objectName: "galleryScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + 38 + 120
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            ColumnLayout {
                id: content
                x: Math.max(46, (flick.width - width) / 2)
                y: 38
                width: Math.min(1220, flick.width - 92)
                spacing: 28

                RowLayout {
                    objectName: "galleryHeader"
                    Layout.fillWidth: true

                    ColumnLayout {
                        Layout.alignment: Qt.AlignBottom
                        spacing: 6
                        Text {
                            text: "Workspaces"
                            color: Theme.textPrimary
                            font.pixelSize: Theme.galleryTitleFont
                            font.weight: Font.Bold
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Your terminals, browsers, captures, and layout — kept together with one project folder."
                            wrapMode: Text.Wrap
                            color: Theme.gallerySubtitle
                            font.pixelSize: Theme.fontBody
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Row {
                        Layout.alignment: Qt.AlignBottom
                        spacing: Theme.iconLabelSpacing
                        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "clock"; size: 11; weight: Font.Medium; color: Theme.galleryRecentInk }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: "Recent"; color: Theme.galleryRecentInk; font.pixelSize: Theme.fontCaption; font.weight: Font.Medium }
                    }
                }

                Flow {
                    objectName: "galleryGrid"
                    Layout.fillWidth: true
                    spacing: Theme.galleryGridSpacing

                    Repeater {
                        id: cards
                        model: gallery.model.cards
                        delegate: WorkspaceGalleryCard {
                            width: gallery.columnWidth
                            onOpenRequested: gallery.model.open(key)
                            onRenameRequested: gallery.model.beginRename(key)
                            onDeleteRequested: gallery.model.beginDelete(key)
                            onRevealRequested: gallery.model.reveal(key)
                        }
                    }
                    NewWorkspaceCard {
                        width: gallery.columnWidth
                        // As tall as the workspace cards of its row.
                        height: Math.max(implicitHeight, cards.count > 0 && cards.itemAt(0) ? cards.itemAt(0).implicitHeight : 0)
                        onActivated: gallery.model.chooseFolderAndCreate()
                    }
                }

                Item {
                    objectName: "layoutPresetStrip"
                    Layout.fillWidth: true
                    Layout.preferredHeight: strip.implicitHeight + 40

                    GlassSurface {
                        anchors.fill: parent
                        cornerRadius: Theme.galleryCardRadius
                        tintOpacity: 0.35
                        active: true
                    }
                    ColumnLayout {
                        id: strip
                        x: 20
                        y: 20
                        width: parent.width - 40
                        spacing: 12

                        RowLayout {
                            Layout.fillWidth: true
                            Text { text: "Layout presets"; color: Theme.textPrimary; font.pixelSize: Theme.fontHeadline; font.weight: Font.DemiBold }
                            Item { Layout.fillWidth: true }
                            Text { text: "Every workspace remembers its own view"; color: Theme.galleryStripDetail; font.pixelSize: Theme.fontCaption }
                        }
                        Flickable {
                            Layout.fillWidth: true
                            Layout.preferredHeight: presets.implicitHeight
                            clip: true
                            contentWidth: presets.implicitWidth
                            contentHeight: presets.implicitHeight
                            flickableDirection: Flickable.HorizontalFlick
                            boundsBehavior: Flickable.StopAtBounds

                            Row {
                                id: presets
                                spacing: 14
                                Repeater {
                                    model: gallery.model.presets
                                    delegate: Column {
                                        id: preset
                                        required property string key
                                        required property string name
                                        objectName: "layoutPreset"
                                        spacing: 7
                                        LayoutPresetThumbnail {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            width: 108
                                            height: 66
                                            mode: preset.key
                                        }
                                        PlainLabel {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            text: preset.name
                                            color: Theme.galleryPresetName
                                            font.pixelSize: Theme.fontMicro
                                            font.weight: Font.Medium
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The questions are made while they are asked: the gallery's first frame does not wait for them.
    Repeater {
        model: gallery.model.renaming ? 1 : 0
        // A Repeater makes items: the dialog stands in one.
        delegate: Item {
            Dialog {
                id: renameBox
                objectName: "galleryRenameDialog"
                parent: T.Overlay.overlay
                anchors.centerIn: parent
                modal: true
                // Takes the keys while open: typing lands in the field, Escape cancels.
                focus: true
                title: "Rename Workspace"
                Component.onCompleted: {
                    renameField.text = gallery.model.renameText
                    open()
                }
                onOpened: {
                    renameField.forceActiveFocus()
                    renameField.selectAll()
                }
                onAccepted: gallery.model.commitRename(renameField.text)
                // Any other way out is a cancel; after "Rename" the question is already closed.
                onClosed: gallery.model.cancelRename()

                Column {
                    spacing: Theme.stackSpacing
                    Text {
                        text: "The project folder name and its files will not change."
                        color: Theme.controlText
                        font.pixelSize: Theme.fontFootnote
                    }
                    TextField {
                        id: renameField
                        objectName: "galleryRenameField"
                        width: 280
                        placeholderText: "Workspace name"
                        onAccepted: renameBox.accept()
                    }
                }
                footer: DialogButtonBox {
                    Button { objectName: "galleryRenameCancel"; text: "Cancel"; DialogButtonBox.buttonRole: Dialog.RejectRole }
                    Button { objectName: "galleryRenameConfirm"; text: "Rename"; DialogButtonBox.buttonRole: Dialog.AcceptRole }
                }
            }
        }
    }

    Repeater {
        model: gallery.model.deleting ? 1 : 0
        // A Repeater makes items: the dialog stands in one.
        delegate: Item {
            Dialog {
                id: deleteBox
                objectName: "galleryDeleteDialog"
                parent: T.Overlay.overlay
                anchors.centerIn: parent
                modal: true
                focus: true
                title: "Delete Workspace?"
                Component.onCompleted: open()
                onClosed: gallery.model.cancelDelete()
                onAccepted: gallery.model.commitDelete()
                onDiscarded: {
                    gallery.model.commitDelete()
                    close()
                }

                Column {
                    spacing: Theme.stackSpacing
                    Text {
                        width: 320
                        wrapMode: Text.Wrap
                        text: "This removes only Quillmere's workspace and canvas layout. The selected folder and all project files stay untouched."
                        color: Theme.controlText
                        font.pixelSize: Theme.fontFootnote
                    }
                    // Read as the question opens, before anything is ended; names come from
                    // the programs' own titles, so they show as typed.
                    Text {
                        objectName: "galleryDeleteRunningNotice"
                        readonly property string notice: gallery.model.deleteRunningNotice
                        visible: notice.length > 0
                        width: 320
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: notice
                        color: Theme.warning
                        font.pixelSize: Theme.fontFootnote
                        font.weight: Font.DemiBold
                    }
                }
                footer: DialogButtonBox {
                    Button { objectName: "galleryDeleteCancel"; text: "Cancel"; DialogButtonBox.buttonRole: Dialog.RejectRole }
                    Button { objectName: "galleryDeleteConfirm"; text: "Delete Workspace"; DialogButtonBox.buttonRole: Dialog.DestructiveRole }
                }
            }
        }
    }
}
