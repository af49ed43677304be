import QtQuick
import Quillmere.UI

// An agent card's live terminal: the session's terminal item in its host and the resume
// recovery panel over it while resuming a saved conversation failed. The status chip
// sits in the card's header, so every row of the terminal stays in sight.
Item {
    id: content

    // The card's TerminalSessionViewModel.
    property var session: null
    // Whether the terminal takes the keys when it arrives here.
    property bool takesKeys: true

    objectName: "terminalNodeContent"

    TerminalHostView {
        objectName: "terminalHost"
        anchors.fill: parent
        terminalItem: content.session ? content.session.terminalItem : null
        takesKeys: content.takesKeys
    }
    Binding {
        target: content.session ? content.session.terminalItem : null
        property: "ghostBackground"
        value: Theme.terminalGhostBackground
    }

    Loader {
        anchors.top: parent.top
        width: parent.width
        active: content.session !== null && content.session.resumeFailure.length > 0
        sourceComponent: TerminalResumeRecoveryView {
            session: content.session // qmllint disable unqualified
        }
    }
}
