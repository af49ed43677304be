import QtQuick
import QtQuick.Layouts
import Quillmere.UI

// The typed requests and the assistant's complete replies, with clear, copy and
// hide. Every text here came from the user or the model and renders as plain text.
Item {
    id: panel

    readonly property var model: Env.hud

    implicitWidth: 560
    implicitHeight: column.implicitHeight + 24

    // Opaque: the panel opens over terminal cards, whose text would show through glass.
    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.hudPanelRadius
        active: false
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: Theme.groupSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.groupSpacing
            Text {
                text: "Typed commands"
                color: Theme.textPrimary
                font.pixelSize: Theme.fontFootnote
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            HudIconButton {
                objectName: "transcriptClearButton"
                symbol: "trash"
                symbolSize: 12
                help: "Clear typed command history"
                label: "Clear typed command history"
                enabled: panel.model.clearEnabled
                onClicked: panel.model.clearHistory()
            }
            HudIconButton {
                objectName: "transcriptCopyButton"
                symbol: "doc.on.doc"
                symbolSize: 12
                help: "Copy full text conversation"
                label: "Copy full text conversation"
                enabled: panel.model.copyEnabled
                onClicked: panel.model.copyTranscript()
            }
            HudIconButton {
                objectName: "transcriptHideButton"
                symbol: "xmark"
                symbolSize: 12
                help: "Hide typed command history"
                label: "Hide typed command history"
                onClicked: panel.model.toggleTranscript()
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Commands sent with the keyboard and their complete replies."
            color: Theme.textCaption
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "transcriptOmittedNote"
            Layout.fillWidth: true
            visible: panel.model.omittedEarlierMessages
            text: "Earlier messages omitted to keep this conversation responsive."
            color: Theme.textCaption
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
        }
        TypedTranscriptTextView {
            objectName: "transcriptHistoryView"
            Layout.fillWidth: true
            Layout.preferredHeight: 250
            visible: panel.model.panelContent === "history"
            text: visible ? panel.model.transcriptText : ""
            accessibleLabel: "Complete text conversation"
        }
        TypedTranscriptTextView {
            objectName: "transcriptAcceptedView"
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            visible: panel.model.panelContent === "accepted"
            text: visible ? panel.model.acceptedText : ""
            accessibleLabel: "Accepted request"
        }
        Text {
            objectName: "transcriptPlaceholder"
            Layout.fillWidth: true
            Layout.minimumHeight: 60
            visible: panel.model.panelContent === "placeholder"
            text: "Your request and the complete response will appear here."
            color: Theme.textCaption
            font.pixelSize: Theme.fontCaption
            verticalAlignment: Text.AlignTop
        }
    }
}
