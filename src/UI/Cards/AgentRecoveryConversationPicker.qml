pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The body of the sheet that picks the exact saved conversation of one agent in one
// folder: continue it, start a new chat instead, or cancel. It changes nothing itself.
Item {
    id: picker

    property CanvasViewModel canvas: null
    property string title
    property string subtitle
    // The agent's raw value ("codex").
    property string agent
    property string directory

    signal cancelled()
    // A listed conversation, checked just now to be free to resume.
    signal continued(string conversationID)
    signal newChatRequested()

    // Continue, as Return in the field and the sheet's default action do.
    function continueSelection() {
        viewModel.continueSelection()
    }

    objectName: "recoveryConversationPicker"
    implicitWidth: 560
    implicitHeight: content.implicitHeight + 40

    AgentRecoveryPickerModel {
        id: viewModel
        canvas: picker.canvas
        agent: picker.agent
        directory: picker.directory
        onContinued: conversationID => picker.continued(conversationID)
    }

    Column {
        id: content
        x: 20
        y: 20
        width: parent.width - 40
        spacing: Theme.itemSpacingLoose

        PlainLabel {
            objectName: "recoveryPickerTitle"
            width: parent.width
            text: picker.title
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontHeadline
            font.weight: Font.DemiBold
        }
        PlainLabel {
            objectName: "recoveryPickerSubtitle"
            width: parent.width
            text: picker.subtitle
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
        }
        Row {
            width: parent.width
            spacing: Theme.groupSpacing
            TextField {
                id: field
                objectName: "recoveryPickerSearch"
                width: parent.width - refresh.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                focus: true
                placeholderText: "Search all saved conversations by title or ID…"
                placeholderTextColor: Theme.textPlaceholder
                color: Theme.controlText
                font.pixelSize: Theme.fontBody
                leftPadding: 8
                rightPadding: 8
                topPadding: 5
                bottomPadding: 5
                Accessible.name: "Search all saved conversations"
                background: Rectangle {
                    radius: Theme.fieldRadius
                    color: Theme.fieldBackground
                    border.width: 1
                    border.color: Theme.buttonBorder
                }
                onTextEdited: viewModel.query = text
                Keys.onReturnPressed: viewModel.continueSelection()
                Keys.onEnterPressed: viewModel.continueSelection()
            }
            PickerTextButton {
                id: refresh
                objectName: "recoveryPickerRefresh"
                anchors.verticalCenter: parent.verticalCenter
                text: "Refresh"
                accessibleName: "Refresh conversations and availability"
                pixelSize: Theme.fontFootnote
                onClicked: viewModel.refresh()
                HoverHandler { id: refreshHover }
                HelpTip {
                    visible: refreshHover.hovered
                    text: "Recheck saved conversations, including those that were open elsewhere"
                }
            }
        }

        Item {
            objectName: "recoveryPickerStatus"
            visible: viewModel.status.length > 0
            width: parent.width
            height: Math.max(statusText.implicitHeight, statusButton.implicitHeight)
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.groupSpacing
                PickerSpinner {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: viewModel.status === "loading"
                    running: visible
                }
                PlainLabel {
                    id: statusText
                    objectName: "recoveryPickerStatusText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: viewModel.status === "loading" ? viewModel.loadingText
                        : viewModel.status === "incomplete" ? "More saved history remains to search."
                        : "Recent conversations are shown. Search by title or ID to find older chats."
                    font.pixelSize: viewModel.status === "loading" ? Theme.fontFootnote : Theme.fontCaption
                    color: Theme.textSecondary
                }
            }
            PickerTextButton {
                id: statusButton
                objectName: "recoveryPickerStatusButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: viewModel.status === "loading" || viewModel.status === "incomplete"
                text: viewModel.status === "loading" ? "Stop search" : "Continue searching"
                pixelSize: Theme.fontFootnote
                onClicked: viewModel.status === "loading" ? viewModel.stop() : viewModel.continueSearching()
            }
        }
        PlainLabel {
            objectName: "recoveryPickerMoreMatches"
            visible: viewModel.hasMoreMatches
            width: parent.width
            text: "Showing the newest 40 matches. Refine your search to find a specific older chat."
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
        }
        PlainLabel {
            objectName: "recoveryPickerWarning"
            visible: text.length > 0
            width: parent.width
            text: viewModel.warning
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
        }

        Item {
            width: parent.width
            height: 260

            PlainLabel {
                id: placeholder
                objectName: "recoveryPickerPlaceholder"
                visible: text.length > 0
                width: parent.width
                padding: 12
                text: viewModel.placeholder
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontBody
                color: Theme.textSecondary
            }
            ListView {
                id: list
                objectName: "recoveryPickerList"
                anchors.top: placeholder.visible ? placeholder.bottom : parent.top
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                spacing: 4
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                model: viewModel.rows
                delegate: Item {
                    id: recoveryRow

                    required property string conversationID
                    required property string title
                    required property string identifier
                    required property string blockReason
                    required property string hint
                    required property string tooltip
                    required property string accessibleName
                    required property string accessibleValue
                    required property bool selected
                    required property bool rowEnabled

                    objectName: "recoveryPickerRow"
                    width: list.width
                    height: rowLines.implicitHeight + 20
                    enabled: rowEnabled
                    opacity: enabled ? 1 : 0.5

                    Accessible.role: Accessible.Button
                    Accessible.name: recoveryRow.accessibleName
                    Accessible.description: recoveryRow.accessibleValue + "\n" + recoveryRow.hint
                    Accessible.selected: recoveryRow.selected

                    Rectangle {
                        anchors.fill: parent
                        radius: Theme.pickerSheetRowRadius
                        color: recoveryRow.selected ? Theme.pickerRowSelectedFill : Theme.pickerRowFill
                    }
                    Symbol {
                        id: mark
                        objectName: "recoveryPickerRowMark"
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        name: recoveryRow.selected ? "checkmark.circle.fill" : "circle"
                        size: Theme.fontBody
                        color: recoveryRow.selected ? Theme.pickerSelectedMark : Theme.textSecondary
                    }
                    Column {
                        id: rowLines
                        anchors.left: mark.right
                        anchors.leftMargin: 10
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.lineSpacing
                        PlainLabel {
                            width: parent.width
                            text: recoveryRow.title
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.pixelSize: Theme.fontBody
                        }
                        PlainLabel {
                            width: parent.width
                            text: recoveryRow.identifier
                            font.pixelSize: Theme.fontCaption
                            color: Theme.textSecondary
                        }
                        PlainLabel {
                            objectName: "recoveryPickerRowReason"
                            visible: text.length > 0
                            width: parent.width
                            text: recoveryRow.blockReason
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.fontCaption
                            color: Theme.textSecondary
                        }
                    }
                    HoverHandler { id: rowHover }
                    TapHandler { onTapped: viewModel.select(recoveryRow.conversationID) }
                    HelpTip {
                        visible: rowHover.hovered
                        text: recoveryRow.tooltip
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: continueButton.implicitHeight
            Row {
                spacing: Theme.groupSpacing
                PickerTextButton {
                    objectName: "recoveryPickerCancel"
                    text: "Cancel"
                    pixelSize: Theme.fontBody
                    onClicked: picker.cancelled()
                }
                PickerTextButton {
                    objectName: "recoveryPickerNewChat"
                    text: "Start a new chat"
                    pixelSize: Theme.fontBody
                    onClicked: picker.newChatRequested()
                }
            }
            PickerTextButton {
                id: continueButton
                objectName: "recoveryPickerContinue"
                anchors.right: parent.right
                prominent: true
                enabled: viewModel.canContinue
                text: "Continue"
                pixelSize: Theme.fontBody
                onClicked: viewModel.continueSelection()
            }
        }
    }
}
