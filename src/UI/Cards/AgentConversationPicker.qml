pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The "Chats" popover's content: the latest conversation, the one open in the card and
// the agent's saved conversations of the folder, with a search through its whole history.
// Made afresh each time the popover opens; it never closes itself.
Item {
    id: picker

    property CanvasViewModel canvas: null
    // The agent's raw value ("codex").
    property string agent
    property string directory
    // The conversation open in the card; "" while none is known.
    property string currentConversationID
    property string currentConversationTitle

    signal latestChosen()
    // A listed conversation, checked just now to be free to resume.
    signal conversationChosen(string conversationID, string title)

    objectName: "conversationPicker"
    implicitWidth: 320
    implicitHeight: content.implicitHeight + 16

    AgentConversationPickerModel {
        id: viewModel
        canvas: picker.canvas
        agent: picker.agent
        directory: picker.directory
        currentConversationID: picker.currentConversationID
        currentConversationTitle: picker.currentConversationTitle
        onLatestChosen: picker.latestChosen()
        onConversationChosen: (conversationID, title) => picker.conversationChosen(conversationID, title)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.pickerPopoverGround
    }

    Column {
        id: content
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 0

        Rectangle {
            width: parent.width
            height: 30
            radius: Theme.pickerRowRadius
            color: Theme.pickerSearchFill
            border.width: 1
            border.color: Theme.chatLine

            Symbol {
                id: glass
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                name: "magnifyingglass"
                size: Theme.fontMicro
                weight: Font.DemiBold
                color: Theme.chatInkTertiary
            }
            TextField {
                id: field
                objectName: "conversationPickerSearch"
                anchors.left: glass.right
                anchors.leftMargin: 7
                anchors.right: refresh.left
                anchors.rightMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                background: null
                padding: 0
                focus: true
                placeholderText: "Search all chats…"
                placeholderTextColor: Theme.chatInkTertiary
                color: Theme.chatInk
                font.pixelSize: Theme.fontFootnote
                Accessible.name: "Search all saved chats"
                onTextEdited: viewModel.query = text
            }
            PickerTextButton {
                id: refresh
                objectName: "conversationPickerRefresh"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "Refresh"
                accessibleName: "Refresh chats and availability"
                pixelSize: Theme.fontMicro
                onClicked: viewModel.refresh()
            }
        }

        Item {
            width: 1
            height: 6
            visible: continueSearching.visible
        }
        PickerTextButton {
            id: continueSearching
            objectName: "conversationPickerContinueSearching"
            visible: viewModel.offersContinueSearching
            text: "Continue searching older chats"
            pixelSize: Theme.fontCaption
            onClicked: viewModel.continueSearching()
        }
        PlainLabel {
            objectName: "conversationPickerMoreMatches"
            visible: viewModel.hasMoreMatches
            width: parent.width
            topPadding: 6
            text: "Showing 40 matches. Refine the title or ID for a specific chat."
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontMicro
            color: Theme.chatInkTertiary
        }
        PlainLabel {
            objectName: "conversationPickerWarning"
            visible: text.length > 0
            width: parent.width
            topPadding: 6
            text: viewModel.warning
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontMicro
            color: Theme.chatInkTertiary
        }

        Item {
            width: 1
            height: 6
        }
        Flickable {
            id: list
            width: parent.width
            height: Math.min(240, rows.implicitHeight)
            contentHeight: rows.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Column {
                id: rows
                width: list.width
                spacing: 2

                AgentPickerRow {
                    objectName: "conversationPickerLatest"
                    visible: viewModel.showsLatest
                    width: parent.width
                    title: "Latest conversation"
                    when: "resume"
                    symbol: "clock"
                    tint: viewModel.tint
                    latest: true
                    onActivated: viewModel.chooseLatest()
                }
                Item {
                    objectName: "conversationPickerLoading"
                    visible: viewModel.isLoading
                    width: parent.width
                    height: loadingRow.implicitHeight + 24
                    Row {
                        id: loadingRow
                        x: 9
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.groupSpacing
                        PickerSpinner {
                            anchors.verticalCenter: parent.verticalCenter
                            running: viewModel.isLoading
                        }
                        PlainLabel {
                            anchors.verticalCenter: parent.verticalCenter
                            text: viewModel.loadingText
                            font.pixelSize: Theme.fontFootnote
                            color: Theme.chatInkTertiary
                        }
                    }
                    PickerTextButton {
                        objectName: "conversationPickerStop"
                        anchors.right: parent.right
                        anchors.rightMargin: 9
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Stop"
                        accessibleName: "Stop chat search"
                        pixelSize: Theme.fontFootnote
                        onClicked: viewModel.stop()
                    }
                }
                Repeater {
                    model: viewModel.isLoading ? null : viewModel.rows
                    delegate: AgentPickerRow {
                        id: conversationRow
                        required property string conversationID
                        required title
                        required when
                        required identifier
                        required property string hint
                        required property string metadata
                        required tooltip
                        required current
                        required property bool rowEnabled

                        objectName: "conversationPickerRow"
                        width: rows.width
                        tint: viewModel.tint
                        enabled: rowEnabled
                        accessibleDescription: metadata + "\n" + hint
                        onActivated: viewModel.choose(conversationRow.conversationID)
                    }
                }
                PlainLabel {
                    objectName: "conversationPickerEmpty"
                    visible: text.length > 0
                    width: parent.width
                    leftPadding: 9
                    rightPadding: 9
                    topPadding: 12
                    bottomPadding: 12
                    text: viewModel.emptyText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.fontFootnote
                    color: Theme.chatInkTertiary
                }
            }
        }

        Item {
            width: 1
            height: 6
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.chatLine
        }
        PlainLabel {
            objectName: "conversationPickerFooter"
            width: parent.width
            topPadding: 6
            leftPadding: 9
            rightPadding: 9
            bottomPadding: 2
            text: viewModel.footer
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.fontMicro
            color: Theme.chatInkFaint
        }
    }
}
