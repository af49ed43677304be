import QtQuick
import QtQuick.Dialogs

// The attach dialog of a chat card. The C++ picker sets its title, accept label,
// modality and host window, opens it and reads the chosen files once it is accepted.
// Files only: Qt has no dialog that picks files and folders together.
FileDialog {
    fileMode: FileDialog.OpenFiles
    modality: Qt.ApplicationModal
}
