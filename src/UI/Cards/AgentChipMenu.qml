pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The pick list under a composer chip: its rows with a check on the current one, a search
// over a long list, the custom entry and the footnote. Every value and decision is the
// menu model's; choosing only reports to it.
Rectangle {
    id: pick

    property AgentChipMenuModel menu: null
    property color tint

    readonly property bool isLong: pick.menu !== null && pick.menu.isLong
    readonly property real contentWidth: Math.max(shortRows.implicitWidth, customRow.implicitWidth)

    objectName: "agentChipMenu"
    implicitWidth: pick.isLong ? 300 : Math.max(214, Math.min(300, pick.contentWidth + 12))
    implicitHeight: column.implicitHeight + 12
    color: Theme.withAlpha(Theme.chatPopover, Theme.chatChipMenuOpacity)
    radius: 10

    Binding {
        target: pick.menu
        property: "codeFamily"
        value: "monospace"
        when: pick.menu !== null
    }
    Binding {
        target: pick.menu
        property: "codeBackground"
        value: Theme.faded(Theme.chatWhite, 0.09)
        when: pick.menu !== null
    }

    Column {
        id: column
        x: 6
        y: 6
        width: pick.width - 12
        spacing: 0

        // Short list: every row, no search and no scrolling.
        Column {
            id: shortRows
            visible: !pick.isLong
            width: parent.width
            Repeater {
                model: pick.isLong ? null : pick.menu
                delegate: AgentChipMenuRow {
                    required property int index
                    objectName: "chipMenuRow"
                    width: shortRows.width
                    tint: pick.tint
                    onClicked: pick.menu.choose(index)
                }
            }
        }

        // Long list: the search field over a scrolling list of the matching rows.
        Item {
            visible: pick.isLong
            width: parent.width
            height: visible ? 38 : 0
            Rectangle {
                x: 4
                y: 2
                width: parent.width - 8
                height: 30
                radius: 8
                color: Theme.chatChipMenuFieldFill
                border.width: 1
                border.color: Theme.chatLineStrong
                Symbol {
                    id: glass
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    size: 11
                    weight: Font.DemiBold
                    color: Theme.chatInkTertiary
                }
                TextField {
                    id: search
                    objectName: "chipMenuSearch"
                    anchors.left: glass.right
                    anchors.leftMargin: 7
                    anchors.right: clear.visible ? clear.left : parent.right
                    anchors.rightMargin: 7
                    anchors.verticalCenter: parent.verticalCenter
                    background: null
                    padding: 0
                    text: pick.menu ? pick.menu.query : ""
                    placeholderText: pick.menu ? pick.menu.searchPlaceholder : ""
                    placeholderTextColor: Theme.chatInkTertiary
                    color: Theme.chatInk
                    font.family: "monospace"
                    font.pixelSize: Theme.fontCaption
                    Accessible.name: "Search models"
                    onTextEdited: pick.menu.query = text
                }
                Symbol {
                    id: clear
                    objectName: "chipMenuClearSearch"
                    x: parent.width - width - 10
                    anchors.verticalCenter: parent.verticalCenter
                    visible: pick.menu !== null && pick.menu.query.length > 0
                    name: "xmark.circle.fill"
                    size: 11
                    color: Theme.chatInkTertiary
                    MouseArea {
                        id: clearArea
                        anchors.fill: parent
                        anchors.margins: -4
                        hoverEnabled: true
                        onClicked: pick.menu.query = ""
                    }
                    HelpTip {
                        text: "Clear model search"
                        visible: clearArea.containsMouse
                    }
                }
            }
        }
        ListView {
            id: longRows
            objectName: "chipMenuList"
            visible: pick.isLong
            width: parent.width
            height: visible ? pick.menu.listHeight : 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: pick.isLong ? pick.menu : null
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: AgentChipMenuRow {
                required property int index
                objectName: "chipMenuRow"
                width: longRows.width
                tint: pick.tint
                onClicked: pick.menu.choose(index)
            }
            PlainLabel {
                objectName: "chipMenuNoMatch"
                visible: longRows.count === 0
                width: parent.width
                height: 48
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: pick.menu ? pick.menu.noMatchText : ""
                color: Theme.chatInkTertiary
                font.pixelSize: Theme.fontCaption
                elide: Text.ElideRight
            }
            // After the popover's first layout: the current row in the middle, typing in
            // the search. (The tools take Qt.callLater for a property rather than the
            // method it is.)
            Component.onCompleted: Qt.callLater(longRows.showSelected) // qmllint disable type
            function showSelected() {
                if (!pick.isLong) return
                if (pick.menu.selectedRow >= 0) longRows.positionViewAtIndex(pick.menu.selectedRow, ListView.Center)
                search.forceActiveFocus()
            }
        }

        // The custom entry: a row, then the field that takes its place.
        Item {
            id: customRow
            visible: pick.menu !== null && pick.menu.allowsCustom
            width: parent.width
            implicitWidth: customChoice.implicitWidth
            height: visible ? (pick.menu.showsCustomField ? 34 : customChoice.implicitHeight) : 0
            AgentChipMenuRow {
                id: customChoice
                objectName: "chipMenuCustomRow"
                visible: !pick.menu || !pick.menu.showsCustomField
                width: parent.width
                label: "Custom…"
                subtitle: ""
                danger: false
                selected: false
                tint: pick.tint
                onClicked: pick.menu.showCustomField()
            }
            Item {
                visible: pick.menu !== null && pick.menu.showsCustomField
                x: 4
                y: 6
                width: parent.width - 8
                height: 26
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: useButton.left
                    anchors.rightMargin: 6
                    height: 26
                    radius: 7
                    color: Theme.chatChipMenuFieldFill
                    border.width: 1
                    border.color: Theme.chatLineStrong
                    TextField {
                        id: customField
                        objectName: "chipMenuCustomField"
                        anchors.fill: parent
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        background: null
                        placeholderText: "Custom model id…"
                        placeholderTextColor: Theme.chatInkTertiary
                        color: Theme.chatInk
                        font.family: "monospace"
                        font.pixelSize: Theme.fontCaption
                        onVisibleChanged: if (visible) forceActiveFocus()
                        onAccepted: pick.menu.submitCustom(text)
                    }
                }
                Rectangle {
                    id: useButton
                    objectName: "chipMenuUseButton"
                    anchors.right: parent.right
                    width: useLabel.implicitWidth + 20
                    height: 26
                    radius: 7
                    color: pick.tint
                    PlainLabel {
                        id: useLabel
                        anchors.centerIn: parent
                        text: "Use"
                        color: Theme.textOnAccent
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.Bold
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: pick.menu.submitCustom(customField.text)
                    }
                }
            }
        }

        // The footnote, inline Markdown with its code spans in monospace.
        Rectangle {
            visible: pick.menu !== null && pick.menu.hasFootnote
            width: parent.width
            height: visible ? 5 : 0
            color: "transparent"
            Rectangle {
                y: 4
                width: parent.width
                height: 1
                color: Theme.chatLine
            }
        }
        Item {
            visible: pick.menu !== null && pick.menu.hasFootnote
            width: parent.width
            height: visible ? footnote.implicitHeight + 8 : 0
            AgentMarkdownText {
                id: footnote
                objectName: "chipMenuFootnote"
                x: 8
                y: 6
                width: parent.width - 16
                document: null
                text: pick.menu ? pick.menu.footnoteText : ""
                color: Theme.chatInkTertiary
                font.pixelSize: Theme.fontMicro
            }
        }
    }
}
