import QtQuick
import Quillmere.Env

// An agent card's live terminal: the session's terminal item in its host, the resume
// recovery panel over it while resuming a saved conversation failed, and the status
// chip in the bottom-left corner while the agent is not ready.
Item {
    id: content

    // The card's TerminalSessionViewModel.
    property var session: null
    // The status chip's text; empty hides it.
    property string chipText

    objectName: "terminalNodeContent"

    TerminalHostView {
        objectName: "terminalHost"
        anchors.fill: parent
        terminalItem: content.session ? content.session.terminalItem : null
    }

    Loader {
        anchors.top: parent.top
        width: parent.width
        active: content.session !== null && content.session.resumeFailure.length > 0
        sourceComponent: TerminalResumeRecoveryView {}
    }

    Rectangle {
        objectName: "terminalStatusChip"
        visible: content.chipText.length > 0
        x: 10
        y: parent.height - height - 10
        width: Math.min(chipLabel.implicitWidth + 20, Math.max(0, parent.width - 20))
        height: chipLabel.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.5)
        Accessible.ignored: true

        PlainLabel {
            id: chipLabel
            objectName: "terminalStatusText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 20)
            text: content.chipText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.6)
        }
    }
}
