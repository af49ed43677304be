import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Quillmere.UI

// The file dialog of a chat card's attachments and of the wallpaper. The C++ picker sets
// its title, accept label, name filters, file mode, modality, host window and the folder it
// opens in, opens it, hands over Qt's popup to
// be dressed and reads the chosen files once it is accepted.
// Files only: Qt has no dialog that picks files and folders together.
FileDialog {
    id: dialog

    // Qt's popup for this dialog and its path bar, once shown.
    property T.Popup shownPopup: null
    property T.Control shownPathBar: null

    // A question that takes one file, as the wallpaper's does.
    function chooseOneFile() {
        fileMode = FileDialog.OpenFile
    }

    fileMode: FileDialog.OpenFiles
    modality: Qt.ApplicationModal

    QuickDialogLook {
        popup: dialog.shownPopup
        pathBar: dialog.shownPathBar
    }
}
