pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI
import "KeyHolders.js" as KeyHolders

// A card's native chat, top to bottom: the session strip, the notice while the agent has
// exited, the transcript, the agent's open questions and the composer. It is the card's focus scope
// for the permission cards' keys: Return answers the one shown allow-once button and
// Escape the one shown reject button, only while the keys are in this chat and no text
// field or terminal in it has them (the composer's Return always sends), and never when
// several buttons carry the key. A press outside the composer hands the keys to the chat
// itself, unless what it lands on takes them.
FocusScope {
    id: chat

    required property NodeViewModel node
    readonly property AgentTUIChatViewModel view: node.chatView

    objectName: "agentTUIChat"

    // An item that types: a text field that is not read-only, or a terminal.
    function typesText(item) {
        if (!item)
            return false
        if (item instanceof TerminalItem)
            return true
        return item.inputMethodComposing !== undefined && item.readOnly === false
    }
    function answer(event, key) {
        const item = Window.activeFocusItem
        if (!chat.activeFocus || !KeyHolders.isWithin(item, chat) || chat.typesText(item) || !chat.node.chat)
            return
        event.accepted = chat.node.chat.respondByKey(key)
    }

    Keys.onPressed: (event) => {
        event.accepted = false
        if (event.modifiers !== Qt.NoModifier && event.modifiers !== Qt.KeypadModifier)
            return
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            chat.answer(event, "return")
        else if (event.key === Qt.Key_Escape)
            chat.answer(event, "escape")
    }

    // Holds the keys when they are the chat's own and no control inside has them.
    Item {
        id: keys
        objectName: "agentTUIChatKeys"
    }
    Column {
        anchors.fill: parent

        AgentSessionStrip {
            id: strip
            width: parent.width
            height: implicitHeight
            model: chat.node.strip
            canvas: chat.node.canvas
        }

        Item {
            id: notice
            objectName: "agentChatExitNotice"
            visible: chat.view !== null && chat.view.showsExitNotice
            width: parent.width
            // The button is the taller of the two; reading the elided caption's implicit
            // height in this binding lays it out again at each new width, which loops.
            height: visible ? retry.implicitHeight + 20 : 0
            PlainLabel {
                id: noticeText
                objectName: "agentChatExitNoticeText"
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - retry.width - 30
                text: qsTr("Your conversation and draft are preserved.")
                font.pixelSize: Theme.fontCaption
                elide: Text.ElideRight
            }
            GlassButton {
                id: retry
                objectName: "agentChatRetryConversation"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Retry conversation")
                onClicked: chat.view.retryConversation()
            }
        }

        // Made afresh for each chat with the chat as a plain value: a binding would hand the
        // old view a null chat for the moment before it goes.
        Loader {
            id: transcript
            width: parent.width
            height: Math.max(0, parent.height - strip.height - notice.height - questions.height - composer.height)

            function reload() {
                if (chat.node.chat)
                    setSource("AgentChatTranscriptView.qml", { transcript: chat.node.chat })
                else
                    source = ""
            }
            Component.onCompleted: reload()
            Connections {
                target: chat.node
                function onChatChanged() { transcript.reload() }
            }
        }

        // The agent's open questions, one card each, in the transcript's order.
        Flickable {
            id: questions
            objectName: "agentChatQuestions"
            readonly property int count: chat.view ? chat.view.questions.count : 0
            visible: count > 0
            width: parent.width
            height: visible ? Math.min(260, contentHeight) : 0
            contentWidth: width
            contentHeight: questionColumn.implicitHeight + 24
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Column {
                id: questionColumn
                x: 12
                y: 12
                width: questions.width - 24
                spacing: 12
                Repeater {
                    model: chat.view ? chat.view.questions : null
                    delegate: AgentQuestionCard {
                        required property string key
                        required property QuestionCardModel card
                        objectName: "agentChatQuestion-" + key
                        width: questionColumn.width
                        question: card
                    }
                }
            }
        }

        Rectangle {
            id: composer
            objectName: "agentChatComposerSlot"
            width: parent.width
            height: composerView.implicitHeight
            color: Theme.chatTranscriptGround

            AgentComposerView {
                id: composerView
                width: parent.width
                controller: chat.node.composer
            }
        }
    }

    // Over everything, taking no press for itself: a press in the chat outside the
    // composer first hands the keys to the chat, then goes on to what lies below, where a
    // text field takes them back as it always does.
    MouseArea {
        objectName: "agentTUIChatKeyTaker"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: (mouse) => {
            mouse.accepted = false
            if (!composer.contains(composer.mapFromItem(chat, mouse.x, mouse.y)))
                keys.forceActiveFocus()
        }
    }
}
