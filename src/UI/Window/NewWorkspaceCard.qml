import QtQuick
import QtQuick.Shapes
import Quillmere.UI
import "OutlinePaths.js" as OutlinePaths

// The gallery's last card: a dashed placeholder whose whole face starts creating a
// workspace from a folder.
Item {
    id: newCard

    signal activated()

    objectName: "newWorkspaceCard"
    implicitHeight: 280

    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.galleryCardRadius
        tintOpacity: 0.25
        active: true
    }
    // Stroked inside the edge, as a ring of the card's own shape.
    Shape {
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeColor: Theme.galleryNewCardBorder
            strokeWidth: 1
            strokeStyle: ShapePath.DashLine
            dashPattern: [7, 6]
            fillColor: "transparent"
            PathSvg {
                path: OutlinePaths.roundedRect(0.5, 0.5, newCard.width - 1, newCard.height - 1,
                                               Theme.galleryCardRadius - 0.5)
            }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 13

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 52
            height: 52
            radius: 26
            color: Theme.galleryPlusFill

            Symbol {
                anchors.centerIn: parent
                name: "plus"
                size: 24
                weight: Font.Medium
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "New Workspace"
            color: Theme.textPrimary
            font.pixelSize: Theme.galleryNewCardFont
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Choose a project folder"
            color: Theme.galleryNewCardDetail
            font.pixelSize: Theme.fontCaption
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: newCard.activated()
    }
}
