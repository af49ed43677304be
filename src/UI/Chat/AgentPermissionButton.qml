import QtQuick
import Quillmere.UI

// One answer to an agent's permission request, as a small capsule: allow once is filled
// with the agent's colour, the others are chips, the reject answers in the warning text.
// Its label is the agent's, shown plainly. Which key presses it is the chat card's
// business (see AgentTUIChatView); a click anywhere on the capsule presses it.
Item {
    id: button

    required property string label
    // "allowOnce", "allowAlways", "rejectOnce" or "rejectAlways".
    required property string kind
    required property color tint

    signal pressed()

    readonly property bool primary: kind === "allowOnce"
    readonly property bool rejects: kind === "rejectOnce" || kind === "rejectAlways"

    objectName: "agentPermissionButton-" + kind
    implicitWidth: caption.implicitWidth + 22
    implicitHeight: 26
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: button.primary ? button.tint : hover.hovered ? Theme.chatChipHoverFill : Theme.chatChipFill
        border.width: button.primary ? 0 : 1
        border.color: Theme.chatChipBorder
    }
    PlainLabel {
        id: caption
        objectName: "agentPermissionButtonLabel"
        anchors.centerIn: parent
        text: button.label
        font.pixelSize: Theme.fontFootnote
        font.weight: Font.DemiBold
        color: button.primary ? Theme.textOnAccent : button.rejects ? Theme.chatBadText : Theme.chatInk
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: button.pressed() }
}
