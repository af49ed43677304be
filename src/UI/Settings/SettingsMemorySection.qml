import QtQuick
import Quillmere.UI

// What the application keeps on this computer and for how long, the saved notes, and
// the way to delete local conversations and memory.
Column {
    id: section

    property var model

    signal deleteRequested()

    objectName: "settings.section.memory"
    spacing: 10

    SettingsSectionHeader {
        title: "Local conversation & memory"
        symbol: "brain.head.profile"
    }
    SettingsExplanation {
        text: "Quillmere stores recent text transcripts and command activity locally on this computer for up to " + 30 + " days. Learned app/site habits expire after " + 90 + " days; notes you explicitly ask it to remember stay until you delete them. Raw microphone and system audio are processed live and are not saved."
    }
    Item {
        width: parent.width
        height: deleteButton.implicitHeight

        PlainLabel {
            objectName: "settings.memory.noteStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: section.model.noteStatus
            font.pixelSize: Theme.fontFootnote
            color: Theme.textBody
        }
        SettingsButton {
            id: deleteButton
            anchors.right: parent.right
            identifier: "settings.memory.requestDelete"
            enabled: !section.model.deleting
            text: "Delete conversations & memory…"
            accessibleName: "Delete conversations and memory"
            help: "Review confirmation before deleting local conversations, saved notes and learned preferences"
            onClicked: section.deleteRequested()
        }
    }
}
