import QtQuick
import QtQuick.Controls.Basic

// The main window. Its size, frame and colour come from the application delegate;
// it stays hidden until the delegate has placed it.
ApplicationWindow {
    id: mainWindow

    required property QtObject commands

    visible: false
    // The window colour set by the delegate shows through.
    background: null

    palette.window: "#08121a"
    palette.windowText: "#e6edf3"
    palette.text: "#e6edf3"
    palette.buttonText: "#e6edf3"
    palette.button: "#1f2d3a"
    palette.base: "#121d27"
    palette.highlight: "#2f81f7"
    palette.highlightedText: "#ffffff"

    menuBar: MainMenuBar {
        commands: mainWindow.commands
        window: mainWindow
        onAboutRequested: about.open()
    }

    RootView {
        anchors.fill: parent
    }

    Dialog {
        id: about
        anchors.centerIn: parent
        modal: true
        title: "About Quillmere"
        standardButtons: Dialog.Ok

        Label {
            textFormat: Text.PlainText
            text: Qt.application.version ? Qt.application.name + " " + Qt.application.version : Qt.application.name
        }
    }
}
