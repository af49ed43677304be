import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The main window. Its size, frame and colour come from the application delegate;
// it stays hidden until the delegate has placed it.
ApplicationWindow {
    id: mainWindow

    required property MenuCommands commands

    visible: false
    // The window colour set by the delegate shows through.
    background: null

    palette.window: Theme.windowBackground
    palette.windowText: Theme.controlText
    palette.text: Theme.controlText
    palette.buttonText: Theme.controlText
    palette.button: Theme.controlBackground
    palette.base: Theme.fieldBackground
    palette.highlight: Theme.selectionBackground
    palette.highlightedText: Theme.selectionText

    menuBar: MainMenuBar {
        commands: mainWindow.commands
        onAboutRequested: about.open()
    }

    RootView {
        anchors.fill: parent
    }

    // Made while it is open: the first frame does not wait for it.
    Loader {
        id: about
        anchors.fill: parent
        active: false

        function open() {
            active = true
        }

        sourceComponent: Item {
            Dialog {
                anchors.centerIn: parent
                modal: true
                title: "About Quillmere"
                standardButtons: Dialog.Ok
                Component.onCompleted: open()
                // The loader's id from inside its component: the tools see it only where components
                // are bound, and a Loader cannot take a bound one.
                onClosed: about.active = false // qmllint disable unqualified

                Label {
                    textFormat: Text.PlainText
                    text: Qt.application.version ? Qt.application.name + " " + Qt.application.version : Qt.application.name
                }
            }
        }
    }
}
