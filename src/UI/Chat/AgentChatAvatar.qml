import QtQuick
import Quillmere.UI

// The agent's round badge: its symbol in its colour. Decoration only.
Item {
    id: avatar

    property string symbol
    property color tint
    property real size: 20

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.faded(avatar.tint, 0.16)
        border.width: 1
        border.color: Theme.faded(avatar.tint, 0.45)
    }
    Symbol {
        anchors.centerIn: parent
        name: avatar.symbol
        size: avatar.size * 0.55
        weight: Font.DemiBold
        color: avatar.tint
    }
}
