import QtQuick
import QtQuick.Controls.Basic

// The window's content: setup until the application is ready, then the workspace,
// with the toasts above everything.
Item {
    id: root

    required property QtObject model

    Column {
        anchors.centerIn: parent
        spacing: 12

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.ready ? "Quillmere is ready" : "Welcome to Quillmere"
            font.pixelSize: 30
            font.weight: Font.DemiBold
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !root.model.ready
            text: "Open Settings to finish setting up."
            opacity: 0.7
            font.pixelSize: 16
        }
    }

    ToastStack {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        model: root.model
    }
}
