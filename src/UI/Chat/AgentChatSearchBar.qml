import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The search strip above the transcript: the field, progress, the result label, the
// previous and next buttons and the clear button. The owner runs the search when the
// query changes.
Rectangle {
    id: bar

    required property AgentChatSearchController search
    readonly property alias fieldFocused: field.activeFocus

    implicitHeight: 32
    color: Theme.chatSearchBarGround

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.chatLine
    }
    Row {
        id: leading
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "magnifyingglass"
            size: 11
            weight: Font.DemiBold
            color: Theme.chatInkTertiary
        }
    }
    TextField {
        id: field
        objectName: "agentChatSearchField"
        anchors.left: leading.right
        anchors.leftMargin: 7
        anchors.right: trailing.left
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        background: null
        padding: 0
        placeholderText: qsTr("Search this conversation…")
        placeholderTextColor: Theme.chatInkTertiary
        color: Theme.chatInk
        font.pixelSize: Theme.fontFootnote
        Accessible.name: qsTr("Search this conversation")
        onTextEdited: bar.search.query = text
        Keys.onReturnPressed: bar.search.selectNext()
        Keys.onEnterPressed: bar.search.selectNext()
        Keys.onUpPressed: bar.search.selectPrevious()
        Keys.onDownPressed: bar.search.selectNext()
        Keys.onEscapePressed: {
            bar.search.clear()
            field.focus = false
            bar.forceActiveFocus()
        }
    }
    // The field is the query's only writer besides the clear actions; it follows them.
    Connections {
        target: bar.search
        function onQueryChanged() {
            if (field.text !== bar.search.query) field.text = bar.search.query
        }
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7
        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.search.isSearching
            running: visible
            width: 14
            height: 14
        }
        PlainLabel {
            objectName: "agentChatSearchLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: bar.search.resultLabel
            font.pixelSize: Theme.fontCaption
            font.weight: Font.Medium
            font.family: "monospace"
            color: Theme.chatInkTertiary
        }
        // The arrows read the bar's ids from inside their delegate.
        // qmllint disable unqualified
        Repeater {
            model: [
                { name: "chevron.up", help: qsTr("Previous match (Up Arrow)"), label: qsTr("Previous search result") },
                { name: "chevron.down", help: qsTr("Next match (Down Arrow)"), label: qsTr("Next search result") }
            ]
            delegate: Item {
                id: arrow
                required property var modelData
                required property int index
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                enabled: bar.search.hasMatches
                opacity: enabled ? 1 : 0.4
                Accessible.name: modelData.label
                Symbol {
                    anchors.centerIn: parent
                    name: arrow.modelData.name
                    size: 9
                    weight: Font.Bold
                    color: Theme.chatInkSecondary
                }
                HoverHandler { id: arrowHover }
                HelpTip { visible: arrowHover.hovered; text: arrow.modelData.help }
                TapHandler {
                    onTapped: arrow.index === 0 ? bar.search.selectPrevious() : bar.search.selectNext()
                }
            }
        }
        // qmllint enable unqualified
        Item {
            objectName: "agentChatSearchClear"
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.search.query.length > 0
            Accessible.name: qsTr("Clear conversation search")
            Symbol {
                anchors.centerIn: parent
                name: "xmark.circle.fill"
                size: 11
                color: Theme.chatInkTertiary
            }
            HoverHandler { id: clearHover }
            HelpTip { visible: clearHover.hovered; text: qsTr("Clear conversation search") }
            TapHandler { onTapped: bar.search.clear() }
        }
    }
}
