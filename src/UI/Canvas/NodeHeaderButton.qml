import QtQuick

// A round button of a card's header: its symbol, with its help text as tooltip. The faint
// circle under it is drawn by the card, among the plates it draws together.
Item {
    id: button

    property string symbol
    property string help
    property string accessibleName: help
    signal clicked()

    implicitWidth: 22
    implicitHeight: 22
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    Symbol {
        anchors.centerIn: parent
        name: button.symbol
        size: 10
        weight: Font.Bold
        color: Theme.headerButtonInk
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    // Made only while the pointer is on the button: every card carries several.
    // qmllint disable unqualified
    Loader {
        active: button.help.length > 0 && area.containsMouse
        sourceComponent: HelpTip {
            parent: button
            text: button.help
            visible: true
        }
    }
    // qmllint enable unqualified
}
