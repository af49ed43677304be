pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The picker of files and folders together (a chat card's attachments), as a modal sheet
// over its window: the question's title and message, the folder's path, which takes a
// typed path too, the folder's entries, several at once, and the accept button, which
// needs a choice. The C++ picker gives it its model and texts, places it on the window,
// opens it and reads the choice once it is accepted.
Popup {
    id: sheet

    property FileBrowserModel browser: null
    property string title
    property string message
    property string acceptLabel
    property bool answered: false

    signal accepted()
    signal rejected()

    function accept() {
        if (sheet.answered || !sheet.browser || sheet.browser.selectedCount === 0)
            return
        sheet.answered = true
        sheet.close()
        sheet.accepted()
    }
    function reject() {
        if (sheet.answered)
            return
        sheet.answered = true
        sheet.close()
        sheet.rejected()
    }

    objectName: "fileBrowserSheet"
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.NoAutoClose
    focus: true
    padding: 20
    width: Math.min(620, parent ? parent.width - 40 : 620)
    height: Math.min(460, parent ? parent.height - 40 : 460)
    // Closed any other way (its window went), the question ends unanswered.
    onClosed: sheet.reject()

    background: Rectangle {
        color: Theme.pickerSheetBackground
        radius: Theme.sheetRadius
        border.color: Theme.popoverBorder
    }
    FocusScope {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: sheet.reject()
        Keys.onReturnPressed: sheet.accept()
        Keys.onEnterPressed: sheet.accept()

        Column {
            id: head
            width: parent.width
            spacing: Theme.stackSpacingTight

            PlainLabel {
                objectName: "fileBrowserTitle"
                width: parent.width
                text: sheet.title
                elide: Text.ElideRight
                font.pixelSize: Theme.fontHeadline
                font.weight: Font.DemiBold
            }
            PlainLabel {
                objectName: "fileBrowserMessage"
                width: parent.width
                text: sheet.message
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontCaption
                color: Theme.textSecondary
            }
            Row {
                width: parent.width
                spacing: Theme.groupSpacing
                AgentIconButton {
                    id: up
                    objectName: "fileBrowserUp"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "chevron.up"
                    help: "Enclosing folder"
                    enabled: sheet.browser !== null && sheet.browser.canGoUp
                    onClicked: sheet.browser.goUp()
                }
                TextField {
                    id: path
                    objectName: "fileBrowserPath"
                    width: parent.width - up.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.browser ? sheet.browser.folder : ""
                    color: Theme.controlText
                    font.pixelSize: Theme.fontFootnote
                    leftPadding: Theme.groupSpacing
                    rightPadding: Theme.groupSpacing
                    Accessible.name: "Folder"
                    background: Rectangle {
                        radius: Theme.fieldRadius
                        color: Theme.fieldBackground
                        border.width: 1
                        border.color: Theme.buttonBorder
                    }
                    // A typed path that is no folder goes back to the one shown.
                    onAccepted: {
                        if (!sheet.browser.openFolder(path.text))
                            path.text = sheet.browser.folder
                        list.forceActiveFocus()
                    }
                }
            }
        }

        ListView {
            id: list
            objectName: "fileBrowserList"
            anchors.top: head.bottom
            anchors.topMargin: Theme.itemSpacing
            anchors.bottom: foot.top
            anchors.bottomMargin: Theme.itemSpacing
            width: parent.width
            clip: true
            focus: true
            spacing: Theme.lineSpacingTight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            model: sheet.browser
            delegate: Item {
                id: entry

                required property int index
                required property string name
                required property bool isFolder
                required property bool selected

                objectName: "fileBrowserRow"
                width: ListView.view.width
                height: label.implicitHeight + 2 * Theme.listSpacing

                Rectangle {
                    anchors.fill: parent
                    radius: Theme.pickerSheetRowRadius
                    color: entry.selected ? Theme.pickerRowSelectedFill : "transparent"
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: Theme.groupSpacing
                    spacing: Theme.iconLabelSpacing
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: entry.isFolder ? "folder" : "doc.text"
                        size: Theme.fontCaption
                        color: entry.isFolder ? Theme.info : Theme.textSecondary
                    }
                    PlainLabel {
                        id: label
                        anchors.verticalCenter: parent.verticalCenter
                        width: entry.width - 3 * Theme.groupSpacing - Theme.fontCaption
                        text: entry.name
                        elide: Text.ElideMiddle
                        font.pixelSize: Theme.fontBody
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: mouse => {
                        list.forceActiveFocus()
                        sheet.browser.click(entry.index, mouse.modifiers)
                    }
                    onDoubleClicked: {
                        if (sheet.browser.activate(entry.index))
                            sheet.accept()
                    }
                }
            }
        }

        Row {
            id: foot
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            spacing: Theme.groupSpacing
            PickerTextButton {
                objectName: "fileBrowserCancel"
                text: "Cancel"
                pixelSize: Theme.fontFootnote
                onClicked: sheet.reject()
            }
            PickerTextButton {
                objectName: "fileBrowserAccept"
                text: sheet.acceptLabel
                prominent: true
                pixelSize: Theme.fontFootnote
                enabled: sheet.browser !== null && sheet.browser.selectedCount > 0
                onClicked: sheet.accept()
            }
        }
    }
}
