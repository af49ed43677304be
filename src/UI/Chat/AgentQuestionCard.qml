pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The form of one structured question the agent waits on: the question, one block per
// field (options to pick, a text input, or both), the page to visit first when there is
// one, the message when the answers did not go, and the buttons that decline or send.
// The model keeps the answers and decides everything; the form lays out and forwards
// picks, typing and presses. A secret field is masked and cannot be copied from.
Rectangle {
    id: card

    required property QuestionCardModel question

    implicitHeight: form.implicitHeight + 24
    radius: 10
    color: Theme.faded(Theme.chatWhite, 0.06)

    Column {
        id: form
        x: 12
        y: 12
        width: card.width - 24
        spacing: 9

        PlainLabel {
            objectName: "agentQuestionTitle"
            width: form.width
            text: card.question?.title ?? ""
            color: Theme.chatInk
            font.pixelSize: Theme.fontHeadline
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }

        Repeater {
            model: card.question?.fields ?? null
            delegate: Column {
                id: field

                required property string fieldID
                required property string title
                required property string detail
                required property bool showsDetail
                required property var options
                required property bool showsInput
                required property bool masked
                required property string placeholder
                required property string text

                objectName: "agentQuestionField-" + fieldID
                width: form.width
                spacing: 5

                PlainLabel {
                    objectName: "agentQuestionFieldTitle-" + field.fieldID
                    width: field.width
                    text: field.title
                    color: Theme.chatInk
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    visible: field.showsDetail
                    width: field.width
                    text: field.detail
                    color: Theme.chatInkSecondary
                    font.pixelSize: Theme.fontCaption
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: field.options
                    delegate: AbstractButton {
                        id: option

                        required property string optionID
                        required property string label
                        required property string detail
                        required property bool showsDetail
                        required property bool selected
                        required property string symbol

                        objectName: "agentQuestionOption-" + field.fieldID + "-" + optionID
                        width: field.width
                        Accessible.role: Accessible.Button
                        Accessible.name: label
                        Accessible.checkable: true
                        Accessible.checked: selected
                        onClicked: card.question.pick(field.fieldID, option.optionID)

                        contentItem: Row {
                            spacing: 6
                            Symbol {
                                name: option.symbol
                                size: 13
                                color: option.selected ? Theme.chatBrand : Theme.chatInkSecondary
                            }
                            Column {
                                width: option.width - 22
                                PlainLabel {
                                    width: parent.width
                                    text: option.label
                                    color: Theme.chatInk
                                    font.pixelSize: Theme.fontBody
                                    wrapMode: Text.Wrap
                                }
                                PlainLabel {
                                    visible: option.showsDetail
                                    width: parent.width
                                    text: option.detail
                                    color: Theme.chatInkSecondary
                                    font.pixelSize: Theme.fontCaption
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }

                // Of the two inputs only the one the field asks for shows and holds the
                // field's text, so a secret lives only in the masked one.
                TextArea {
                    id: area
                    readonly property bool active: field.showsInput && !field.masked
                    objectName: active ? "agentQuestionInput-" + field.fieldID : ""
                    visible: active
                    width: field.width
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    placeholderText: field.placeholder
                    placeholderTextColor: Theme.chatInkTertiary
                    color: Theme.chatInk
                    selectionColor: Theme.textSelection
                    selectedTextColor: Theme.textPrimary
                    font.pixelSize: Theme.fontBody
                    Component.onCompleted: {
                        if (active)
                            text = field.text
                    }
                    // Only the user's edits reach the model: the model's own text coming
                    // back equals it and stops here.
                    onTextChanged: {
                        if (active && text !== field.text)
                            card.question.setText(field.fieldID, text)
                    }
                    Connections {
                        target: field
                        function onTextChanged() {
                            if (area.active && area.text !== field.text)
                                area.text = field.text
                        }
                    }
                    background: Rectangle {
                        radius: 6
                        color: Theme.faded(Theme.chatWhite, 0.05)
                        border.width: 1
                        border.color: Theme.chatLineStrong
                    }
                }
                TextField {
                    id: secret
                    readonly property bool active: field.showsInput && field.masked
                    objectName: active ? "agentQuestionInput-" + field.fieldID : ""
                    visible: active
                    width: field.width
                    echoMode: TextInput.Password
                    // A masked text is never selected for copying.
                    selectByMouse: false
                    placeholderText: field.placeholder
                    placeholderTextColor: Theme.chatInkTertiary
                    color: Theme.chatInk
                    font.pixelSize: Theme.fontBody
                    Component.onCompleted: {
                        if (active)
                            text = field.text
                    }
                    onTextChanged: {
                        if (active && text !== field.text)
                            card.question.setText(field.fieldID, text)
                    }
                    Connections {
                        target: field
                        function onTextChanged() {
                            if (secret.active && secret.text !== field.text)
                                secret.text = field.text
                        }
                    }
                    background: Rectangle {
                        implicitHeight: 28
                        radius: 6
                        color: Theme.faded(Theme.chatWhite, 0.05)
                        border.width: 1
                        border.color: Theme.chatLineStrong
                    }
                }
            }
        }

        Column {
            visible: card.question?.showsPageStep ?? false
            width: form.width
            spacing: 5
            AbstractButton {
                objectName: "agentQuestionOpenPage"
                Accessible.role: Accessible.Link
                Accessible.name: qsTr("Open requested page")
                onClicked: card.question.openPage()
                contentItem: PlainLabel {
                    text: qsTr("Open requested page")
                    color: Theme.link
                    font.pixelSize: Theme.fontBody
                    font.underline: true
                }
            }
            PlainLabel {
                width: parent.width
                text: qsTr("Complete the requested step, then choose Continue.")
                color: Theme.chatInkSecondary
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.Wrap
            }
        }

        PlainLabel {
            objectName: "agentQuestionError"
            visible: card.question?.showsError ?? false
            width: form.width
            text: card.question?.error ?? ""
            color: Theme.chatBadText
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
        }

        Item {
            width: form.width
            height: Math.max(cancel.implicitHeight, submit.implicitHeight)
            GlassButton {
                id: cancel
                objectName: "agentQuestionCancel"
                text: qsTr("Cancel request")
                onClicked: card.question.submit(true)
            }
            GlassButton {
                id: submit
                objectName: "agentQuestionSubmit"
                anchors.right: parent.right
                prominent: true
                text: card.question?.primaryCaption ?? ""
                onClicked: card.question.submit(false)
            }
        }
    }
}
