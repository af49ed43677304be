import QtQuick

// The toolbar's thin separator between groups.
Item {
    implicitWidth: 9
    implicitHeight: 16

    Rectangle {
        anchors.centerIn: parent
        width: 1
        height: 16
        color: Theme.toolbarDivider
    }
}
