import QtQuick
import QtQuick.Dialogs

// The folder picker of a new workspace. The C++ picker sets the host window,
// opens it and reads the chosen folder once it is accepted.
FolderDialog {
    title: "Choose a Workspace Folder"
    acceptLabel: "Choose Folder"
    modality: Qt.ApplicationModal
}
