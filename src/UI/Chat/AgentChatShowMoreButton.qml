import QtQuick
import Quillmere.UI

// Reveals more of a text its caller shows cut short; the caller gives the label with
// the count still hidden.
Item {
    id: button

    property string label
    signal pressed()

    implicitWidth: caption.implicitWidth + 14
    implicitHeight: caption.implicitHeight + 6

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Theme.faded(Theme.chatWhite, 0.04)
    }
    PlainLabel {
        id: caption
        objectName: "agentChatShowMore"
        anchors.centerIn: parent
        text: button.label
        font.pixelSize: Theme.fontCaption
        font.weight: Font.DemiBold
        color: Theme.chatInkSecondary
    }
    TapHandler { onTapped: button.pressed() }
}
