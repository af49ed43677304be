import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The transcript area of a chat card: the search bar, the roster of the agent's sub-agents
// when it has any, then one page of messages with the pager above it and, on the newest
// page, the live tail below it (queued follow-ups, the pending reply, the ended state),
// and the activity strip at the foot, outside the scrolled content, while the agent works.
// It follows the newest output while the newest page shows, goes to the top of an older
// page and centres the selected search match.
Rectangle {
    id: view

    required property AgentChatTranscriptViewModel transcript

    objectName: "agentChatTranscript"
    color: Theme.chatTranscriptGround

    // Behind another window a streaming reply shows a little less often: each showing draws
    // a frame, which no one is looking at.
    Binding {
        target: view.transcript
        property: "shownInFront"
        value: view.Window.active
    }

    AgentChatSearchBar {
        id: searchBar
        objectName: "agentChatSearchBar"
        width: parent.width
        search: view.transcript.search
    }

    Rectangle {
        id: rosterGround
        objectName: "agentChatRosterGround"
        anchors.top: searchBar.bottom
        width: parent.width
        visible: view.transcript.roster.shows
        height: visible ? roster.implicitHeight + 14 : 0
        color: Theme.faded(Theme.shadow, 0.12)
        AgentSubagentRosterCard {
            id: roster
            x: 10
            y: 7
            width: parent.width - 20
            transcript: view.transcript
            query: view.transcript.search.resultsQuery
        }
    }

    // Under the messages: a wheel they do not take (at either end) stays in the card rather
    // than panning the canvas below it. Ctrl with the wheel goes on to the canvas, which zooms.
    MouseArea {
        anchors.fill: messages
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => wheel.accepted = !(wheel.modifiers & Qt.ControlModifier)
    }

    // Where the messages stand. While a turn runs they are drawn over the window's cached
    // picture: a streamed delta, a new line and the scroll that follows it draw this list
    // again, not the whole window.
    Item {
        id: messages
        anchors.top: rosterGround.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: activity.top
        ListView {
            id: list
            objectName: "agentChatMessages"
            readonly property real column: Math.max(0, Math.min(760, width - 40))

            width: messages.width
            height: messages.height
            clip: true
            spacing: 24
            // Every row of the page stays built, so a scroll to any of them lands at once.
            cacheBuffer: 100000
            boundsBehavior: Flickable.StopAtBounds
            // No row is current: Qt's list would keep an empty highlight item on its first row
            // and move it whenever the rows above a streamed one are laid out again, a frame of
            // its own that shows nothing new (behind another window, a third more frames).
            currentIndex: -1
            model: view.transcript.messages
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            onWidthChanged: view.transcript.offeredWidth = column

            // The header, rows and footer read the view's ids from inside their components: the
            // tools see such ids only in a file that binds its components.
            // qmllint disable unqualified
            header: Item {
                width: list.width
                // The page's items stand 24 apart: the pager from the first row too.
                height: headerColumn.y + headerColumn.height + (headerColumn.height > 0 && list.count > 0 ? 24 : 0)
                Column {
                    id: headerColumn
                    x: (list.width - list.column) / 2
                    y: 24
                    width: list.column
                    spacing: 24
                    AgentChatEmptyState {
                        visible: view.transcript.transcriptIsEmpty
                        width: parent.width
                        transcript: view.transcript
                    }
                    AgentChatHistoryPager {
                        objectName: "agentChatHistoryPager"
                        visible: view.transcript.showsPager
                        width: parent.width
                        label: view.transcript.pagerLabel
                        canShowEarlier: view.transcript.canShowEarlier
                        canShowNewer: view.transcript.canShowNewer
                        onShowEarlier: view.transcript.showEarlier()
                        onShowNewer: view.transcript.showNewer()
                        onShowLatest: view.transcript.showLatest()
                    }
                }
            }

            delegate: AgentChatMessageRow {
                x: (list.width - list.column) / 2
                width: list.column
                transcript: view.transcript
            }

            footer: Item {
                width: list.width
                height: tail.height + 20 + (tail.height > 0 ? 24 : 0)
                Column {
                    id: tail
                    x: (list.width - list.column) / 2
                    y: height > 0 ? 24 : 0
                    width: list.column
                    spacing: 24
                    visible: view.transcript.showsLiveStatus
                    Repeater {
                        model: view.transcript.showsLiveStatus ? view.transcript.followUps : null
                        delegate: AgentChatQueuedFollowUpView {
                            width: tail.width
                            transcript: view.transcript
                        }
                    }
                    Row {
                        objectName: "agentChatPendingTurn"
                        visible: view.transcript.showsPendingTurn
                        spacing: 10
                        AgentChatAvatar {
                            y: 1
                            size: 20
                            symbol: view.transcript.agentSymbol
                            tint: view.transcript.agentTint
                        }
                        AgentStreamingCaret {
                            y: 4
                            tint: view.transcript.agentTint
                        }
                    }
                    AgentChatEndedState {
                        visible: view.transcript.showsEndedState
                        width: parent.width
                        transcript: view.transcript
                    }
                }
            }

            // qmllint enable unqualified

            // Scrolls wait one turn of the event loop, so the change that asked for them is laid out.
            // The tools take Qt.callLater for a property rather than the method it is.
            function toBottom() { Qt.callLater(list.positionViewAtEnd) } // qmllint disable type
            // Rows finish their layout only when the frame is drawn, after that turn (a reply's copy
            // button shows once it stops streaming): a page shown to its end stays at its end.
            // Until its holder is laid out the list has no height, and a page that opened at its end
            // still stands at its end.
            property bool showsEnd: true
            onContentYChanged: showsEnd = height <= 0 || contentY >= originY + contentHeight - height - 1
            // A row grown by a streamed line is laid out as the frame is prepared: standing at the
            // end at once puts the new line in that frame, where the scroll after the turn drew
            // a second frame for each line. The later scroll still lands on the laid-out end.
            onContentHeightChanged: {
                if (!showsEnd || !view.transcript.showsLiveStatus)
                    return
                if (height > 0)
                    contentY = Math.max(originY, originY + contentHeight - height)
                toBottom()
            }
            // The activity strip coming or going changes the list's height: a page shown to its end
            // stays at its end.
            onHeightChanged: if (showsEnd && view.transcript.showsLiveStatus) toBottom()
            function toMessage(messageID) {
                Qt.callLater(function() { // qmllint disable type
                    const index = view.transcript.messages.indexOfKey(messageID)
                    if (index >= 0) list.positionViewAtIndex(index, ListView.Center)
                })
            }

            Component.onCompleted: {
                view.transcript.offeredWidth = column
                toBottom()
            }
            Connections {
                target: view.transcript
                function onScrollToBottomRequested() { list.toBottom() }
                function onScrollToTopRequested() { list.positionViewAtBeginning() }
                function onScrollToMessageRequested(messageID) { list.toMessage(messageID) }
            }
        }
    }
    // At home while the card may be taken by its content (Ctrl held, rearranging): drawn over
    // the scene, the list would take the press before the card's grab layer.
    MotionLift {
        target: list
        active: view.transcript.showsLiveStatus && !(Env.canvas?.commandHeld ?? false)
                && !(Env.canvas?.arrangeMode ?? false)
    }

    AgentChatActivityView {
        id: activity
        anchors.bottom: parent.bottom
        width: parent.width
        visible: view.transcript.activity.shows
        height: visible ? implicitHeight : 0
        transcript: view.transcript
    }
}
