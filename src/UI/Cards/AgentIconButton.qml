import QtQuick

// The small capsule button of a chat card's composer: one symbol, its help text as
// a tooltip, and its own hover state. Only the capsule takes clicks: the corners of
// its frame outside it do not.
Item {
    id: button

    property string symbol
    property string help
    property bool hovering: false

    signal clicked()

    implicitWidth: 26
    implicitHeight: 24

    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.onPressAction: button.clicked()

    Rectangle {
        id: capsule
        objectName: "iconButtonCapsule"
        anchors.fill: parent
        radius: height / 2
        color: button.hovering ? Theme.chatChipHoverFill : Theme.chatChipFill
        border.width: 1
        border.color: Theme.chatChipBorder
    }
    Symbol {
        anchors.centerIn: parent
        name: button.symbol
        size: 11
        weight: Font.DemiBold
        color: button.hovering ? Theme.chatIconInk : Theme.chatIconInkIdle
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        // The capsule: a rectangle between two half circles.
        containmentMask: QtObject {
            function contains(point: point): bool {
                const r = capsule.height / 2
                const x = Math.min(Math.max(point.x, r), capsule.width - r)
                const dx = point.x - x
                const dy = point.y - r
                return dx * dx + dy * dy <= r * r
            }
        }
        onContainsMouseChanged: button.hovering = containsMouse
        onClicked: button.clicked()
    }
    HelpTip {
        text: button.help
        visible: button.help.length > 0 && button.hovering
    }
}
