pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillmere.UI

// The bar along the top of a chat card: New chat and the saved chats on the left; the
// context and rate-limit gauges, the status, the folder and the git branch on the right.
// Everything it shows and does goes through its AgentSessionStripModel, which also tells
// it whether it is compact; it holds only the pointer's hover.
Item {
    id: strip

    property AgentSessionStripModel model: null
    // Whose conversations the picker lists.
    property CanvasViewModel canvas: null
    readonly property bool compact: model !== null && model.compact

    // The question as AgentRestartConfirmation takes it, its answer bound to the id asked.
    function question(value) {
        if (!value)
            return null
        const owner = strip.model
        const id = value.id
        return Object.assign({}, value, { perform: () => owner.confirmRestart(id) })
    }

    objectName: "agentSessionStrip"
    implicitHeight: 34

    Binding {
        target: strip.model
        property: "offeredWidth"
        value: strip.width
        when: strip.model !== null
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.chatStripGround
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.chatStripHairline
    }

    // A symbol and a one-line value, cut in the middle when long; where the row runs out
    // of room the value gives way first, down to the symbol alone.
    component MetaChip: Item {
        id: chip
        property string symbol
        property string value
        // Whole points: the row lays its items out on whole points, and a name given a
        // fraction less than its width is cut to an ellipsis.
        readonly property real lead: Math.ceil(glyph.implicitWidth) + 4
        implicitWidth: lead + Math.ceil(Math.min(valueText.implicitWidth, strip.compact ? 70 : 96))
        implicitHeight: Math.max(glyph.implicitHeight, valueText.implicitHeight)
        Layout.fillWidth: true
        Layout.minimumWidth: glyph.implicitWidth
        Layout.maximumWidth: implicitWidth
        Symbol {
            id: glyph
            anchors.verticalCenter: parent.verticalCenter
            name: chip.symbol
            size: 9
            weight: Font.DemiBold
            color: Theme.chatInkTertiary
        }
        PlainLabel {
            id: valueText
            objectName: "agentStripChipValue"
            anchors.verticalCenter: parent.verticalCenter
            x: chip.lead
            width: Math.max(0, chip.width - x)
            text: chip.value
            color: Theme.chatInkSecondary
            font.pixelSize: Theme.fontCaption
            font.weight: Font.DemiBold
            maximumLineCount: 1
            elide: Text.ElideMiddle
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 6

        AgentStripPill {
            objectName: "agentStripNewChat"
            symbol: "plus"
            title: "New chat"
            tinted: strip.model ? strip.model.tint : "transparent"
            hovering: newChatArea.containsMouse
            Accessible.role: Accessible.Button
            Accessible.name: title
            MouseArea {
                id: newChatArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: strip.model.newChat()
            }
            HelpTip {
                visible: newChatArea.containsMouse
                text: strip.model ? strip.model.newChatHelp : ""
            }
        }
        AgentStripPill {
            id: chatsPill
            objectName: "agentStripChats"
            symbol: "magnifyingglass"
            title: "Chats"
            chevron: true
            hovering: chatsArea.containsMouse
            Accessible.role: Accessible.Button
            Accessible.name: title
            MouseArea {
                id: chatsArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: strip.model.toggleChats()
            }
            HelpTip {
                visible: chatsArea.containsMouse && !chatsPopover.visible
                text: strip.model ? strip.model.chatsHelp : ""
            }

            // Hangs below the pill; a press on the pill itself toggles it instead of
            // closing it first.
            Popup {
                id: chatsPopover
                objectName: "agentStripChatsPopover"
                y: chatsPill.height + 4
                padding: 0
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                visible: strip.model !== null && strip.model.showConversations
                onClosed: {
                    if (strip.model)
                        strip.model.closeChats()
                }
                background: Rectangle {
                    color: Theme.chatPopover
                    radius: Theme.popoverRadius
                    border.color: Theme.chatLine
                }

                Item {
                    implicitWidth: 320
                    implicitHeight: childrenRect.height
                    // A fresh picker for each opening, so its search starts afresh.
                    Repeater {
                        model: strip.model !== null && strip.model.showConversations ? 1 : 0
                        delegate: AgentConversationPicker {
                            width: 320
                            canvas: strip.canvas
                            agent: strip.model ? strip.model.agent : ""
                            directory: strip.model ? strip.model.directory : ""
                            currentConversationID: strip.model ? strip.model.currentConversationID : ""
                            currentConversationTitle: strip.model ? strip.model.currentConversationTitle : ""
                            onLatestChosen: if (strip.model) strip.model.chooseLatest()
                            onConversationChosen: (conversationID, title) => {
                                if (strip.model)
                                    strip.model.chooseConversation(conversationID, title)
                            }
                        }
                    }
                }
            }
        }

        Item { Layout.fillWidth: true }

        AgentUsageIndicator {
            shown: strip.model !== null && strip.model.usageShown
            fraction: strip.model ? strip.model.usageFraction : 0
            percentText: strip.model ? strip.model.usagePercentText : ""
            help: strip.model ? strip.model.usageHelp : ""
            accessibleName: strip.model ? strip.model.usageAccessibleName : ""
            tint: strip.model ? strip.model.tint : Theme.chatInk
            compact: strip.compact
        }
        AgentRateLimitIndicator {
            shown: strip.model !== null && strip.model.rateLimitShown
            fill: strip.model ? strip.model.rateLimitFill : 0
            percentText: strip.model ? strip.model.rateLimitPercentText : ""
            label: strip.model ? strip.model.rateLimitLabel : ""
            help: strip.model ? strip.model.rateLimitHelp : ""
            compact: strip.compact
        }

        Item {
            objectName: "agentStripStatus"
            implicitWidth: statusRow.implicitWidth + 8 + (strip.compact ? 8 : 9)
            implicitHeight: 22
            Accessible.role: Accessible.StaticText
            Accessible.name: strip.model ? strip.model.statusAccessibleName : ""
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Theme.chatStatusPillFill
                border.width: 1
                border.color: Theme.chatLine
            }
            Row {
                id: statusRow
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                AgentStatusDot {
                    objectName: "agentStripStatusDot"
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.chatStatusColor(strip.model ? strip.model.statusColorKey : "off")
                    throbbing: strip.model !== null && strip.model.statusThrobbing
                    size: 7
                }
                PlainLabel {
                    objectName: "agentStripStatusLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !strip.compact
                    text: strip.model ? strip.model.statusLabel : ""
                    color: Theme.chatInkSecondary
                    font.pixelSize: Theme.fontCaption
                    font.weight: Font.DemiBold
                }
            }
            HoverHandler { id: statusHover }
            HelpTip {
                visible: statusHover.hovered
                text: strip.model ? strip.model.statusHelp : ""
            }
        }

        MetaChip {
            objectName: "agentStripFolder"
            symbol: "folder.fill"
            value: strip.model ? strip.model.folderName : ""
            HoverHandler { id: folderHover }
            HelpTip {
                visible: folderHover.hovered
                text: strip.model ? strip.model.folderHelp : ""
            }
        }

        Item {
            objectName: "agentStripGit"
            visible: strip.model !== null && strip.model.hasGitBranch
            implicitWidth: branch.implicitWidth + (dirty.visible ? 4 + dirty.width : 0)
            implicitHeight: branch.implicitHeight
            Layout.fillWidth: true
            Layout.minimumWidth: branch.Layout.minimumWidth + (dirty.visible ? 4 + dirty.width : 0)
            Layout.maximumWidth: implicitWidth
            MetaChip {
                id: branch
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (dirty.visible ? 4 + dirty.width : 0)
                symbol: "arrow.triangle.branch"
                value: strip.model ? strip.model.gitBranch : ""
            }
            AgentStatusDot {
                id: dirty
                objectName: "agentStripGitDirty"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: strip.model !== null && strip.model.gitDirty
                color: Theme.chatBusy
                size: 6
            }
            HoverHandler { id: gitHover }
            HelpTip {
                visible: gitHover.hovered
                text: strip.model ? strip.model.gitHelp : ""
            }
        }
    }

    AgentRestartConfirmation {
        request: strip.question(strip.model ? strip.model.pendingRestart : null)
        onDismissed: {
            if (strip.model)
                strip.model.dismissRestart()
        }
    }
}
