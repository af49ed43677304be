import QtQuick
import QtQuick.Layouts

// What a sheet whose view is not built shows while it is open: its title and a line
// saying so over a dimmed window, and a way out (Close, Escape or a click outside).
Item {
    id: sheet

    property string title
    property string message

    signal closeRequested()

    focus: visible
    onVisibleChanged: if (visible) forceActiveFocus()
    Keys.onEscapePressed: sheet.closeRequested()

    // Made only while the sheet is open: a closed sheet costs the window nothing.
    Loader {
        anchors.fill: parent
        active: sheet.visible

        // The content reads the sheet's id from inside the loader's component: the tools see
        // such ids only in a file that binds its components, and a Loader cannot take bound ones.
        // qmllint disable unqualified
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Theme.scrim
            }
            // Holds every press and wheel turn, so nothing under the sheet is used by accident.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onClicked: sheet.closeRequested()
                onWheel: (wheel) => wheel.accepted = true
            }

            Item {
                objectName: "unavailableSheetCard"
                anchors.centerIn: parent
                width: Math.min(420, sheet.width - 40)
                height: column.implicitHeight + 44

                SoftShadow {
                    anchors.fill: parent
                    cornerRadius: Theme.sheetRadius
                    blur: 22
                    offsetY: 10
                    strength: 0.38
                }
                GlassSurface {
                    anchors.fill: parent
                    cornerRadius: Theme.sheetRadius
                    tintOpacity: 0.6
                    active: true
                }
                // A click on the card itself is not a click outside.
                MouseArea {
                    anchors.fill: parent
                }

                ColumnLayout {
                    id: column
                    x: 22
                    y: 22
                    width: parent.width - 44
                    spacing: Theme.stackSpacing

                    PlainLabel {
                        objectName: "unavailableSheetTitle"
                        Layout.fillWidth: true
                        text: sheet.title
                        font.pixelSize: Theme.fontTitle3
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    PlainLabel {
                        objectName: "unavailableSheetMessage"
                        Layout.fillWidth: true
                        text: sheet.message
                        color: Theme.textBodyStrong
                        wrapMode: Text.Wrap
                    }
                    GlassButton {
                        objectName: "unavailableSheetClose"
                        Layout.alignment: Qt.AlignRight
                        Layout.topMargin: 6
                        text: "Close"
                        prominent: true
                        onClicked: sheet.closeRequested()
                    }
                }
            }
        }
        // qmllint enable unqualified
    }
}
