import QtQuick
import Quillmere.UI

// The body of an agent card without a running session: why it could not reopen and, when
// it failed to, how it may go on. The choices are the card's recovery controller's.
Item {
    id: view

    required property AgentRecoveryController recovery

    objectName: "agentRestoration"

    Column {
        anchors.centerIn: parent
        width: Math.max(0, parent.width - 40)
        spacing: 12

        PlainLabel {
            objectName: "restorationHeadline"
            width: parent.width
            text: view.recovery.headline
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.fontBody
            color: Theme.faded(Theme.chatWhite, 0.8)
        }

        Row {
            objectName: "restorationChoices"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: view.recovery.hasFailure
            spacing: 8

            GlassButton {
                objectName: "retrySavedConversationButton"
                visible: view.recovery.hasExactConversation
                text: qsTr("Retry saved conversation")
                onClicked: view.recovery.retrySavedConversation()
            }
            GlassButton {
                objectName: "chooseConversationButton"
                text: qsTr("Choose conversation")
                onClicked: view.recovery.chooseConversation()
            }
            GlassButton {
                objectName: "startNewChatButton"
                text: qsTr("Start a new chat")
                onClicked: view.recovery.startNewChat()
            }
        }

        PlainLabel {
            objectName: "restorationNote"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: view.recovery.hasFailure
            text: qsTr("Your draft and card settings are saved.")
            font.pixelSize: Theme.fontCaption
            color: Theme.textSecondary
        }
    }
}
