pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The bell's popover: every attention event by workspace, the workspace on screen
// first, each group under its header; "Clear all" empties it. Empty, it says so and
// offers the notification permission as the notifier stands.
Item {
    id: inbox

    required property var attention
    readonly property bool hasEvents: inbox.attention !== null && inbox.attention.hasEvents

    objectName: "attentionInbox"
    implicitWidth: Theme.attentionInboxWidth
    implicitHeight: column.implicitHeight
    width: Theme.attentionInboxWidth

    Column {
        id: column
        width: parent.width

        Item {
            width: parent.width
            height: Math.max(heading.implicitHeight, clearAll.implicitHeight) + 2 * 11

            PlainLabel {
                id: heading
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "Agent activity"
                font.pixelSize: Theme.fontBody
                font.weight: Font.Bold
            }
            PlainLabel {
                id: clearAll
                objectName: "attentionClearAll"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                visible: inbox.hasEvents
                text: "Clear all"
                color: Theme.textSecondary
                font.pixelSize: Theme.fontFootnote  // 11.5 points; pixel sizes are whole
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: inbox.attention.dismissAll()

                MouseArea {
                    anchors.fill: parent
                    onClicked: inbox.attention.dismissAll()
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.attentionDivider
        }

        ListView {
            id: list
            objectName: "attentionInboxList"
            width: parent.width
            visible: inbox.hasEvents
            height: visible ? Math.min(contentHeight + topMargin + bottomMargin, Theme.attentionInboxListMaxHeight) : 0
            topMargin: 6
            bottomMargin: 6
            spacing: Theme.lineSpacingTight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: inbox.attention ? inbox.attention.inbox : null
            ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            delegate: Item {
                id: entry

                required property string rowKey
                required property string rowKind
                required property string eventId
                required property string kind
                required property string kindSymbol
                required property string title
                required property string detail
                required property bool isRead
                required property int unreadCount
                required property string relativeTime
                required property string accessibleDescription

                width: ListView.view.width
                height: entry.rowKind === "header" ? header.implicitHeight : row.implicitHeight

                // A group's header: its workspace, and its unread count when there is one.
                Item {
                    id: header
                    objectName: "attentionGroupHeader"
                    visible: entry.rowKind === "header"
                    width: parent.width
                    implicitHeight: headerTitle.implicitHeight + 8 + 3
                    Accessible.role: Accessible.Heading
                    Accessible.name: entry.title

                    Row {
                        x: 14
                        y: 8
                        spacing: Theme.iconLabelSpacingCompact

                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "folder.fill"
                            size: 9
                            color: Theme.attentionHeaderText
                        }
                        PlainLabel {
                            id: headerTitle
                            objectName: "attentionGroupTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, header.width - 2 * 14 - 40)
                            text: entry.title
                            color: Theme.attentionHeaderText
                            font.pixelSize: Theme.fontCaption
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                    }
                    PlainLabel {
                        objectName: "attentionGroupUnread"
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        y: 8
                        visible: entry.unreadCount > 0
                        text: String(entry.unreadCount)
                        color: Theme.attentionHeaderText
                        font.pixelSize: Theme.fontMicro
                        font.weight: Font.Bold
                    }
                }

                AgentAttentionRow {
                    id: row
                    visible: entry.rowKind === "event"
                    width: parent.width
                    attention: inbox.attention
                    eventId: entry.eventId
                    kind: entry.kind
                    kindSymbol: entry.kindSymbol
                    title: entry.title
                    detail: entry.detail
                    isRead: entry.isRead
                    relativeTime: entry.relativeTime
                    accessibleDescription: entry.accessibleDescription
                }
            }
        }

        // Nothing yet: what the inbox is for, and the way to turn notifications on.
        Column {
            objectName: "attentionEmptyState"
            visible: !inbox.hasEvents
            width: parent.width
            topPadding: 26
            bottomPadding: 26
            spacing: 7

            readonly property real textWidth: width - 2 * 24

            Symbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "bell.slash"
                size: 26
                color: Theme.attentionEmptySymbol
            }
            PlainLabel {
                objectName: "attentionEmptyTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "No agent updates"
                color: Theme.attentionEmptyTitle
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
            }
            PlainLabel {
                objectName: "attentionEmptyText"
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.textWidth
                text: "Quillmere tells you here when an agent finishes or needs an answer — including in workspaces you aren't looking at."
                color: Theme.attentionEmptyText
                font.pixelSize: Theme.fontFootnote  // 11.5 points; pixel sizes are whole
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Column {
                objectName: "attentionNotificationRequest"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: inbox.attention !== null && inbox.attention.notificationPrompt === "request"
                topPadding: 4
                spacing: 5

                PlainLabel {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: inbox.width - 2 * 24
                    text: "Turn on system notifications and Quillmere can reach you while you're in another app."
                    color: Theme.attentionPromptText
                    font.pixelSize: Theme.fontCaption
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                GlassButton {
                    objectName: "attentionTurnOnNotifications"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Turn on system notifications"
                    onClicked: inbox.attention.requestAuthorization()
                }
            }
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: inbox.attention !== null && inbox.attention.notificationPrompt === "openSettings"
                width: settingsButton.implicitWidth
                height: settingsButton.implicitHeight + 4

                GlassButton {
                    id: settingsButton
                    objectName: "attentionOpenNotificationSettings"
                    y: 4
                    text: "Open Notification Settings"
                    onClicked: inbox.attention.openNotificationSettings()
                }
            }
        }
    }
}
