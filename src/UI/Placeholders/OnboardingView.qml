import QtQuick

// Stands in for the onboarding steps until they are built.
Item {
    objectName: "onboarding"

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Welcome to Quillmere"
            color: "#e6edf3"
            font.pixelSize: 30
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Open Settings to finish setting up."
            color: "#e6edf3"
            opacity: 0.7
            font.pixelSize: 16
        }
    }
}
