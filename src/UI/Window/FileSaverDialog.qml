import QtQuick
import QtQuick.Dialogs
import QtQuick.Templates as T
import Quillmere.UI

// The save dialog of an annotated image. The C++ saver sets its title, proposed file,
// name filters, modality, host window and folder, opens it, hands over Qt's popup to be
// dressed and reads the chosen file once it is accepted.
FileDialog {
    id: dialog

    // Qt's popup for this dialog and its path bar, once shown.
    property T.Popup shownPopup: null
    property T.Control shownPathBar: null

    fileMode: FileDialog.SaveFile
    modality: Qt.ApplicationModal

    QuickDialogLook {
        popup: dialog.shownPopup
        pathBar: dialog.shownPathBar
    }
}
