import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Quillmere.UI

// The folder picker of a new workspace. The C++ picker sets the host window and the
// folder it opens in, opens it, hands over Qt's popup to be dressed and reads the
// chosen folder once it is accepted.
FolderDialog {
    id: dialog

    // Qt's popup for this dialog and its path bar, once shown.
    property T.Popup shownPopup: null
    property T.Control shownPathBar: null

    // Qt's dialog chooses the highlighted subfolder. A folder without subfolders has
    // none to highlight, and its accept button would do nothing: there the folder
    // itself is the choice.
    function chooseFolderWithoutSubfolders() {
        if (String(dialog.selectedFolder).length === 0 && String(dialog.currentFolder).length > 0)
            dialog.selectedFolder = dialog.currentFolder
    }

    title: "Choose a Workspace Folder"
    acceptLabel: "Choose Folder"
    modality: Qt.ApplicationModal
    onCurrentFolderChanged: chooseFolderWithoutSubfolders()
    onSelectedFolderChanged: chooseFolderWithoutSubfolders()

    QuickDialogLook {
        popup: dialog.shownPopup
        pathBar: dialog.shownPathBar
    }
}
