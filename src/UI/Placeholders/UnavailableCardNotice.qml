import QtQuick

// The content of a card whose view is not built: one centred line saying so.
Item {
    property alias text: label.text

    PlainLabel {
        id: label
        objectName: "unavailableCardNotice"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.textSecondary
    }
}
