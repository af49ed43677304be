import QtQuick

// Switches an agent card's terminal between prompt interaction (the mouse goes to the
// agent's program) and output selection (the mouse selects text). Its symbol, help
// text and accessible name describe the mode the card is in now.
NodeHeaderButton {
    id: button

    property var session: null

    objectName: "textSelectionButton"
    symbol: session ? session.selectionSymbol : ""
    help: session ? session.selectionHelp : ""
    accessibleName: session ? session.selectionAccessibleName : ""
    onClicked: if (session) session.toggleTextSelection()
}
