import QtQuick
import QtQuick.Controls.Basic

// The toasts, oldest on top. Their texts can carry outside words, so they render
// as plain text only.
Column {
    id: stack

    required property QtObject model
    readonly property var accents: ({
        info: "#4aa3ff", success: "#3ecf8e", warning: "#f5a524", error: "#f25f5c"
    })

    width: 360
    spacing: 8

    Repeater {
        model: stack.model.toasts

        delegate: Rectangle {
            id: card

            required property var modelData

            width: stack.width
            height: body.implicitHeight + 24
            radius: 10
            color: "#16222d"
            border.width: 1
            border.color: stack.accents[card.modelData.style] || stack.accents.info

            Column {
                id: body
                x: 14
                y: 12
                width: card.width - 28 - closeButton.width
                spacing: 6

                Label {
                    width: parent.width
                    text: card.modelData.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.weight: Font.DemiBold
                }
                Label {
                    width: parent.width
                    visible: card.modelData.message.length > 0
                    text: card.modelData.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    opacity: 0.8
                }
                Button {
                    id: actionButton
                    visible: card.modelData.actionLabel.length > 0
                    text: card.modelData.actionLabel
                    contentItem: Text {
                        text: actionButton.text
                        textFormat: Text.PlainText
                        color: actionButton.palette.buttonText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: stack.model.performToastAction(card.modelData.id)
                }
            }

            ToolButton {
                id: closeButton
                anchors.top: parent.top
                anchors.right: parent.right
                text: "×"
                onClicked: stack.model.dismissToast(card.modelData.id)
            }
        }
    }
}
