import QtQuick
import QtQuick.Layouts
import Quillmere.UI

// Stands in place until the gallery is built: says so, and leads back to the canvas.
Item {
    id: gallery
    objectName: "workspaceGallery"
    focus: true

    Keys.onEscapePressed: Env.root.closeGallery()

    ColumnLayout {
        anchors.centerIn: parent
        spacing: Theme.placeholderSpacing

        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: "The workspace gallery isn't available yet. Switch workspaces from the toolbar's workspace menu."
            color: Theme.textPrimary
            font.pixelSize: Theme.fontHeadline
        }
        GlassButton {
            objectName: "galleryBackButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Back to Canvas"
            onClicked: Env.root.closeGallery()
        }
    }
}
