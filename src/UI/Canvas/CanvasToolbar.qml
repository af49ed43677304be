import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Quillmere.UI

// The floating glass bar at the top of the canvas: the brand button, the workspace
// menu, the add menu, the layout picker, the rearrange toggle, the attention bell,
// the update button when there is one, and the more menu.
Item {
    id: bar

    readonly property var canvas: Env.canvas
    readonly property var toolbar: Env.toolbar
    readonly property color brandBlue: Theme.brandMark
    readonly property color arrangeLavender: Theme.accent
    readonly property color ink: Theme.textStrong

    KeysReturn {
        id: keysReturn
    }

    // A button of the bar: its label row, its help text and its action.
    component BarButton: Item {
        id: button

        default property alias content: row.data
        property string help
        // What a screen reader calls it: its help text unless told otherwise.
        property string accessibleName: help
        property real horizontalPadding: 9
        property real verticalPadding: 0
        property color fill: "transparent"
        // Negative: a capsule.
        property real fillRadius: -1
        signal clicked()

        implicitWidth: row.implicitWidth + 2 * horizontalPadding
        implicitHeight: Math.max(row.implicitHeight + 2 * verticalPadding, 22)
        Accessible.role: Accessible.Button
        Accessible.name: button.accessibleName
        Accessible.onPressAction: button.clicked()

        Rectangle {
            anchors.fill: parent
            radius: button.fillRadius < 0 ? height / 2 : button.fillRadius
            color: button.fill
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: Theme.iconLabelSpacing
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
        HelpTip {
            text: button.help
            visible: button.help.length > 0 && area.containsMouse
        }
    }

    objectName: "canvasToolbar"
    implicitWidth: items.implicitWidth + 32
    implicitHeight: items.implicitHeight + 20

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
        tintOpacity: 0.42
        active: true
    }

    Row {
        id: items
        x: 16
        y: 10
        spacing: Theme.toolbarItemSpacing

        BarButton {
            objectName: "brandButton"
            anchors.verticalCenter: parent.verticalCenter
            horizontalPadding: 4
            help: "Show all workspaces"
            onClicked: bar.toolbar.showGallery()
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "wand.and.stars"; size: 14; weight: Font.DemiBold; color: bar.brandBlue }
            Text { anchors.verticalCenter: parent.verticalCenter; text: "Quillmere"; color: Theme.textPrimary; font.pixelSize: Theme.fontBody; font.weight: Font.DemiBold; rightPadding: 8 }
        }

        ToolbarDivider { anchors.verticalCenter: parent.verticalCenter }

        BarButton {
            id: workspaceButton
            objectName: "workspaceMenuButton"
            anchors.verticalCenter: parent.verticalCenter
            horizontalPadding: 10
            verticalPadding: 6
            fill: Theme.workspaceButtonFill
            fillRadius: Theme.barButtonRadius
            help: bar.toolbar.hasActiveWorkspace ? bar.toolbar.activeWorkspaceName : "Switch workspace"
            onClicked: workspaceMenu.popup(workspaceButton, 0, workspaceButton.height + 6)

            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "folder.fill"; size: 11; weight: Font.DemiBold; color: bar.ink }
            PlainLabel {
                objectName: "workspaceName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 145 - 20 - 17)
                text: bar.toolbar.hasActiveWorkspace ? bar.toolbar.activeWorkspaceName : "Workspace"
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.fontCaption
                font.weight: Font.DemiBold
                color: bar.ink
            }

            Menu {
                id: workspaceMenu
                objectName: "workspaceMenu"
                // A screen capture asked for here waits for the menu to leave the screen.
                property bool capturesWhenClosed: false

                onAboutToShow: keysReturn.remember()
                onClosed: {
                    keysReturn.giveBack()
                    if (capturesWhenClosed) {
                        capturesWhenClosed = false
                        captureAfterFrames.framesLeft = 2
                        bar.Window.window.update()
                    }
                }

                Instantiator {
                    model: bar.toolbar.recentWorkspaces
                    delegate: PlainMenuItem {
                        required property var modelData
                        objectName: "workspaceItem"
                        text: modelData.name
                        symbol: modelData.active ? "checkmark.circle.fill" : "folder"
                        // The switch rebuilds this list, this entry too, before the menu
                        // would hear of the pick: close first, switch on the next turn.
                        onTriggered: {
                            const id = modelData.workspaceID
                            workspaceMenu.dismiss()
                            Qt.callLater(bar.toolbar.switchTo, id)
                        }
                    }
                    onObjectAdded: (index, object) => workspaceMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => workspaceMenu.removeItem(object)
                }
                MenuSeparator {}
                PlainMenuItem { text: "New Workspace…"; symbol: "plus"; onTriggered: bar.toolbar.chooseFolderAndCreate() }
                PlainMenuItem { text: "Manage Workspaces"; symbol: "square.grid.2x2"; onTriggered: bar.toolbar.showGallery() }
            }
        }

        ToolbarDivider { anchors.verticalCenter: parent.verticalCenter }

        BarButton {
            id: addButton
            objectName: "addMenuButton"
            accessibleName: "Add"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: addMenu.popup(addButton, 0, addButton.height + 6)
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "plus"; size: 12; weight: Font.DemiBold; color: bar.ink }
            Text { anchors.verticalCenter: parent.verticalCenter; text: "Add"; color: bar.ink; font.pixelSize: Theme.fontFootnote; font.weight: Font.DemiBold }

            Menu {
                id: addMenu
                objectName: "addMenu"
                // A screen capture asked for here waits for the menu to leave the screen.
                property bool capturesWhenClosed: false

                onAboutToShow: keysReturn.remember()
                onClosed: {
                    keysReturn.giveBack()
                    if (capturesWhenClosed) {
                        capturesWhenClosed = false
                        captureAfterFrames.framesLeft = 2
                        bar.Window.window.update()
                    }
                }

                // The marked line reads an id from outside the delegate: the tools see such
                // ids only in a file that binds its components, and the picker's Loader below
                // cannot take bound ones.
                Instantiator {
                    model: bar.toolbar.agentKinds
                    delegate: PlainMenuItem {
                        required property var modelData
                        objectName: "addAgentItem"
                        text: modelData.name
                        symbol: modelData.symbol
                        onTriggered: bar.toolbar.addAgent(modelData.kind) // qmllint disable unqualified
                    }
                    onObjectAdded: (index, object) => addMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => addMenu.removeItem(object)
                }
                MenuSeparator {}
                PlainMenuItem { objectName: "addBrowserItem"; text: "Browser"; symbol: "globe"; onTriggered: bar.toolbar.addBrowser() }
                PlainMenuItem { objectName: "addCaptureItem"; text: "Capture"; symbol: "camera.viewfinder"; onTriggered: addMenu.capturesWhenClosed = true }
            }
            // Two frames: one drawn before the menu closed may still be on its way to the screen.
            Connections {
                id: captureAfterFrames
                property int framesLeft: 0
                target: bar.Window.window
                enabled: framesLeft > 0
                function onFrameSwapped() {
                    if (--captureAfterFrames.framesLeft === 0)
                        bar.toolbar.captureScreen()
                    else
                        bar.Window.window.update()
                }
            }
        }

        BarButton {
            id: layoutButton
            objectName: "layoutButton"
            anchors.verticalCenter: parent.verticalCenter
            help: "Layout — " + bar.canvas.layoutModeDetail
            onClicked: layoutPopup.visible ? layoutPopup.close() : layoutPopup.open()
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: bar.canvas.layoutModeSymbol; size: 12; weight: Font.DemiBold; color: bar.ink }
            Text { objectName: "layoutName"; anchors.verticalCenter: parent.verticalCenter; text: bar.canvas.layoutModeName; textFormat: Text.PlainText; color: bar.ink; font.pixelSize: Theme.fontFootnote; font.weight: Font.DemiBold }
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "chevron.down"; size: 8; weight: Font.Bold; color: Theme.textCaption }

            Popup {
                id: layoutPopup
                objectName: "layoutPopup"
                // A screen capture asked for here waits for the menu to leave the screen.
                property bool capturesWhenClosed: false

                onAboutToShow: keysReturn.remember()
                onClosed: {
                    keysReturn.giveBack()
                    if (capturesWhenClosed) {
                        capturesWhenClosed = false
                        captureAfterFrames.framesLeft = 2
                        bar.Window.window.update()
                    }
                }
                // Takes the keys while open, so Escape closes it rather than reaching a terminal.
                focus: true
                y: layoutButton.height + 10
                x: (layoutButton.width - width) / 2
                padding: 0
                background: null
                // Loaded by name while open.
                contentItem: Loader {
                    active: layoutPopup.visible
                    source: "CanvasLayoutPicker.qml"
                }
            }
        }

        BarButton {
            objectName: "arrangeButton"
            anchors.verticalCenter: parent.verticalCenter
            verticalPadding: 5
            fill: bar.canvas.arrangeMode ? bar.arrangeLavender : "transparent"
            accessibleName: "Arrange"
            Accessible.selected: bar.canvas.arrangeMode
            help: bar.canvas.arrangeMode ? "Rearrange mode on — drag any card onto another to swap. Esc to exit."
                                         : "Rearrange cards — drag a card body onto another to swap them (Ctrl-drag works anytime)"
            onClicked: bar.canvas.toggleArrangeMode()

            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "arrow.up.and.down.and.arrow.left.and.right"; size: 12; weight: Font.DemiBold; color: bar.canvas.arrangeMode ? Theme.textOnAccent : bar.ink }
            Text { anchors.verticalCenter: parent.verticalCenter; text: "Arrange"; color: bar.canvas.arrangeMode ? Theme.textOnAccent : bar.ink; font.pixelSize: Theme.fontFootnote; font.weight: Font.DemiBold }
        }

        ToolbarDivider { anchors.verticalCenter: parent.verticalCenter }

        AttentionBellButton { anchors.verticalCenter: parent.verticalCenter }

        ToolbarDivider { objectName: "updateDockDivider"; anchors.verticalCenter: parent.verticalCenter; visible: bar.toolbar.updateAvailable }
        UpdateDockButton { anchors.verticalCenter: parent.verticalCenter; model: bar.toolbar.updates }

        BarButton {
            id: moreButton
            objectName: "moreMenuButton"
            accessibleName: "More"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: moreMenu.popup(moreButton, 0, moreButton.height + 6)
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "ellipsis"; size: 12; weight: Font.DemiBold; color: bar.ink }

            Menu {
                id: moreMenu
                objectName: "moreMenu"
                // A screen capture asked for here waits for the menu to leave the screen.
                property bool capturesWhenClosed: false

                onAboutToShow: keysReturn.remember()
                onClosed: {
                    keysReturn.giveBack()
                    if (capturesWhenClosed) {
                        capturesWhenClosed = false
                        captureAfterFrames.framesLeft = 2
                        bar.Window.window.update()
                    }
                }

                PlainMenuItem { text: "Workspaces"; symbol: "square.grid.2x2"; onTriggered: bar.toolbar.showGallery() }
                PlainMenuItem {
                    objectName: "renameItem"
                    visible: bar.toolbar.hasActiveWorkspace
                    height: visible ? implicitHeight : 0
                    text: "Rename " + bar.toolbar.activeWorkspaceName
                    symbol: "pencil"
                    onTriggered: renameDialog.open(bar.toolbar.activeWorkspaceName)
                }
                PlainMenuItem {
                    visible: bar.toolbar.hasActiveWorkspace
                    height: visible ? implicitHeight : 0
                    text: "Show Folder in Files"
                    symbol: "folder"
                    onTriggered: bar.toolbar.showFolder()
                }
                MenuSeparator { visible: bar.toolbar.hasActiveWorkspace; height: visible ? implicitHeight : 0 }
                PlainMenuItem {
                    objectName: "deleteItem"
                    visible: bar.toolbar.hasActiveWorkspace
                    height: visible ? implicitHeight : 0
                    enabled: bar.toolbar.workspaceCount >= 2
                    destructive: true
                    text: "Delete Workspace"
                    symbol: "trash"
                    onTriggered: deleteDialog.open()
                }
                MenuSeparator {}
                PlainMenuItem { text: "Report an Issue"; symbol: "exclamationmark.bubble"; onTriggered: bar.toolbar.reportIssue() }
                PlainMenuItem { text: "Settings"; symbol: "gearshape.fill"; onTriggered: bar.toolbar.openSettings() }
            }
        }
    }

    // The dialogs are made while they are open: the first frame does not wait for them.
    Loader {
        id: renameDialog

        property string name

        function open(current) {
            name = current
            active = true
        }

        active: false
        // The dialog reads the loader's and the bar's ids from inside its component: the tools see
        // such ids only in a file that binds its components, and a Loader cannot take bound ones.
        // qmllint disable unqualified
        sourceComponent: Item {
            Dialog {
                id: renameBox
                objectName: "renameDialog"
                parent: T.Overlay.overlay
                anchors.centerIn: parent
                modal: true
                // Takes the keys while open: typing lands in the field, Escape cancels.
                focus: true
                title: "Rename Workspace"
                Component.onCompleted: {
                    renameField.text = renameDialog.name
                    open()
                }
                onOpened: {
                    renameField.forceActiveFocus()
                    renameField.selectAll()
                }
                onClosed: {
                    renameDialog.active = false
                    keysReturn.giveBack()
                }

                Column {
                    spacing: Theme.stackSpacing
                    Text {
                        text: "This changes only the Quillmere name, not the project folder."
                        color: Theme.controlText
                        font.pixelSize: Theme.fontFootnote
                    }
                    TextField {
                        id: renameField
                        objectName: "renameField"
                        width: 280
                        placeholderText: "Workspace name"
                        onAccepted: renameBox.accept()
                    }
                }
                footer: DialogButtonBox {
                    Button { text: "Cancel"; DialogButtonBox.buttonRole: Dialog.RejectRole }
                    Button { objectName: "renameConfirm"; text: "Rename"; DialogButtonBox.buttonRole: Dialog.AcceptRole }
                }
                onAccepted: bar.toolbar.commitRename(renameField.text)
            }
        }
        // qmllint enable unqualified
    }

    Loader {
        id: deleteDialog

        function open() {
            active = true
        }

        active: false
        // The dialog reads the loader's and the bar's ids from inside its component: the tools see
        // such ids only in a file that binds its components, and a Loader cannot take bound ones.
        // qmllint disable unqualified
        sourceComponent: Item {
            Dialog {
                objectName: "deleteDialog"
                parent: T.Overlay.overlay
                anchors.centerIn: parent
                modal: true
                title: "Delete Workspace?"
                Component.onCompleted: open()
                onClosed: deleteDialog.active = false

                Column {
                    spacing: Theme.stackSpacing
                    Text {
                        width: 320
                        wrapMode: Text.Wrap
                        text: "Only Quillmere's workspace and canvas layout will be removed. The folder and every project file will remain untouched."
                        color: Theme.controlText
                        font.pixelSize: Theme.fontFootnote
                    }
                    // Read once as the dialog opens, before anything is ended; names come from
                    // the programs' own titles, so they show as typed.
                    Text {
                        objectName: "deleteRunningNotice"
                        readonly property string notice: bar.toolbar.runningEndedByDelete()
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
                    Button { text: "Cancel"; DialogButtonBox.buttonRole: Dialog.RejectRole }
                    Button { objectName: "deleteConfirm"; text: "Delete Workspace"; DialogButtonBox.buttonRole: Dialog.DestructiveRole }
                }
                onAccepted: bar.toolbar.commitDelete()
                onDiscarded: {
                    bar.toolbar.commitDelete()
                    close()
                }
            }
        }
        // qmllint enable unqualified
    }
}
