import QtQuick
import Quillmere.UI

// What a canvas without cards says: the two ways to put the first card on it.
Item {
    id: hint

    objectName: "canvasEmptyHint"
    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 36

    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.panelRadius
    }

    Column {
        id: column
        anchors.centerIn: parent
        spacing: Theme.lineSpacing

        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No cards here yet"
            font.pixelSize: Theme.fontCallout
            font.weight: Font.DemiBold
            color: Theme.textPrimary
        }
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Click + Add in the toolbar to open a terminal or an agent."
            font.pixelSize: Theme.fontFootnote
            color: Theme.textBody
        }
        PlainLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Or ask Quillmere to open one: talk or type to it with the voice pill below."
            font.pixelSize: Theme.fontFootnote
            color: Theme.textBody
        }
    }
}
