import QtQuick
import Quillmere.UI

// A rule with a short caption in its middle: the end of a session, a system note. A caption
// longer than the row wraps, centred, rather than losing its end.
Item {
    id: divider

    property string text
    property color tone: Theme.chatInkFaint

    implicitHeight: caption.implicitHeight

    Rectangle {
        anchors.left: parent.left
        anchors.right: caption.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: Theme.chatLine
    }
    PlainLabel {
        id: caption
        objectName: "agentChatDividerCaption"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, Math.max(0, divider.width - 20))
        text: divider.text.toUpperCase()
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: Theme.fontCaption
        font.weight: Font.DemiBold
        font.letterSpacing: 0.6
        color: divider.tone
    }
    Rectangle {
        anchors.left: caption.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: Theme.chatLine
    }
}
