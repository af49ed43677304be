import QtQuick

// A borderless icon button of the voice pill: a symbol, its help text as a tooltip
// and its accessibility label.
Item {
    id: button

    property string symbol
    property real symbolSize: 15
    property color ink: Theme.textPrimary
    property string help
    property string label

    signal clicked()

    implicitWidth: Math.max(22, icon.implicitWidth)
    implicitHeight: Math.max(22, icon.implicitHeight)
    opacity: enabled ? 1 : 0.35

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) button.clicked()

    Symbol {
        id: icon
        anchors.centerIn: parent
        name: button.symbol
        size: button.symbolSize
        weight: Font.Medium
        color: button.ink
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    HelpTip {
        text: button.help
        visible: button.help.length > 0 && area.containsMouse
    }
}
