pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Shapes
import Quillmere.UI

// The report sheet: a fixed dark form over the dimmed window, with the kind, the
// description and its counter, a reply address, one attachment and the note on what is
// sent or saved; Cancel and "Send report" (or "Save report") at its foot. The form is the model's and starts afresh
// with each presentation; the content here is made only while the sheet shows.
Item {
    id: sheet

    readonly property var model: Env.report

    // The caption above each field.
    component FieldLabel: PlainLabel {
        font.pixelSize: Theme.fontMicro
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
        font.letterSpacing: Theme.reportFieldLabelTracking
        color: Theme.reportFieldLabel
    }

    objectName: "reportSheet"

    // Escape is Cancel, and like Cancel waits while a report is going.
    Shortcut {
        objectName: "report.escape"
        sequences: ["Escape"]
        enabled: sheet.visible && sheet.model !== null && !sheet.model.submitting
        onActivated: sheet.model.cancel()
    }

    Repeater {
        model: sheet.visible && sheet.model !== null ? 1 : 0

        delegate: Item {
            width: sheet.width
            height: sheet.height

            Rectangle {
                anchors.fill: parent
                color: Theme.scrim
            }
            // Holds every press and wheel turn, so nothing under the sheet is used by accident.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onWheel: (wheel) => wheel.accepted = true
            }

            Rectangle {
                objectName: "reportCard"
                anchors.centerIn: parent
                width: Theme.reportSheetWidth
                height: Theme.reportSheetHeight
                color: Theme.reportBackground
                clip: true

                MouseArea {
                    anchors.fill: parent
                }

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0

                    Rectangle {
                        objectName: "report.header"
                        Layout.fillWidth: true
                        implicitHeight: header.implicitHeight + 32
                        color: Theme.reportBand

                        RowLayout {
                            id: header
                            anchors.fill: parent
                            anchors.leftMargin: 20
                            anchors.rightMargin: 20
                            anchors.topMargin: 16
                            anchors.bottomMargin: 16
                            spacing: 10

                            Symbol {
                                objectName: "report.headerSymbol"
                                name: sheet.model.headerSymbol
                                size: Theme.reportHeaderSymbolSize
                                weight: Font.DemiBold
                                color: Theme.reportAccent
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1

                                PlainLabel {
                                    objectName: "report.title"
                                    text: sheet.model.title
                                    font.pixelSize: Theme.fontHeadline
                                    font.weight: Font.DemiBold
                                }
                                PlainLabel {
                                    objectName: "report.destination"
                                    // Wrapped within the band: a long one was cut off at its edge.
                                    Layout.fillWidth: true
                                    text: sheet.model.destination
                                    font.pixelSize: Theme.fontFootnote  // 11.5 points
                                    color: Theme.reportSubtitle
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }

                    ScrollView {
                        id: scroller
                        objectName: "report.scroll"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        contentWidth: availableWidth
                        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                        Column {
                            x: 20
                            width: scroller.availableWidth - 40
                            topPadding: 20
                            bottomPadding: 20
                            spacing: 18

                            ColumnLayout {
                                objectName: "report.typePicker"
                                width: parent.width
                                spacing: 6

                                FieldLabel { text: "Type" }
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 8

                                    Repeater {
                                        model: sheet.model.pickableKinds

                                        delegate: AbstractButton {
                                            id: kindButton

                                            required property string modelData
                                            readonly property bool selected: modelData === sheet.model.kind
                                            readonly property color ink: selected ? Theme.reportAccent : Theme.reportKindInk

                                            objectName: "report.kind." + modelData
                                            // Equal shares of the row, whatever the titles' lengths.
                                            Layout.fillWidth: true
                                            Layout.preferredWidth: 1
                                            leftPadding: 12
                                            rightPadding: 12
                                            topPadding: 7
                                            bottomPadding: 7
                                            focusPolicy: Qt.NoFocus
                                            Accessible.name: sheet.model.kindTitle(modelData)
                                            onClicked: sheet.model.kind = modelData

                                            // The label sits centred in the button's share of the row.
                                            implicitWidth: kindLabel.implicitWidth + leftPadding + rightPadding
                                            implicitHeight: kindLabel.implicitHeight + topPadding + bottomPadding

                                            Row {
                                                id: kindLabel
                                                anchors.centerIn: parent
                                                spacing: Theme.iconLabelSpacing

                                                Symbol {
                                                    anchors.verticalCenter: parent.verticalCenter
                                                    name: sheet.model.kindSymbol(kindButton.modelData)
                                                    size: Theme.fontBody
                                                    weight: Font.Medium
                                                    color: kindButton.ink
                                                }
                                                PlainLabel {
                                                    anchors.verticalCenter: parent.verticalCenter
                                                    text: sheet.model.kindTitle(kindButton.modelData)
                                                    font.pixelSize: Theme.fontBody  // 12.5 points
                                                    font.weight: Font.Medium
                                                    color: kindButton.ink
                                                }
                                            }
                                            background: Rectangle {
                                                radius: Theme.reportKindRadius
                                                color: kindButton.selected ? Theme.reportKindSelectedFill : Theme.reportKindFill
                                                border.width: 1
                                                border.color: kindButton.selected ? Theme.reportKindSelectedBorder
                                                                                  : Theme.reportKindBorder
                                            }
                                        }
                                    }
                                }
                            }

                            ColumnLayout {
                                objectName: "report.descriptionField"
                                width: parent.width
                                spacing: 6

                                FieldLabel { text: sheet.model.descriptionLabel }
                                Rectangle {
                                    Layout.fillWidth: true
                                    implicitHeight: Theme.reportEditorHeight + 20
                                    radius: Theme.reportFieldRadius
                                    color: Theme.reportFieldFill
                                    border.width: 1
                                    border.color: Theme.reportFieldBorder

                                    ScrollView {
                                        anchors.fill: parent
                                        anchors.margins: 10

                                        TextArea {
                                            objectName: "report.description"
                                            text: sheet.model.description
                                            textFormat: TextEdit.PlainText
                                            wrapMode: TextEdit.Wrap
                                            color: Theme.textPrimary
                                            selectionColor: Theme.textSelection
                                            selectedTextColor: Theme.textPrimary
                                            font.pixelSize: Theme.fontBody
                                            padding: 0
                                            background: null
                                            onTextChanged: if (text !== sheet.model.description) sheet.model.description = text
                                        }
                                    }
                                }
                                PlainLabel {
                                    objectName: "report.counter"
                                    text: sheet.model.counterText
                                    font.pixelSize: Theme.fontMicro  // 10.5 points
                                    color: sheet.model.counterOverLimit ? Theme.reportCounterOverLimit : Theme.reportCounter
                                }
                            }

                            ColumnLayout {
                                objectName: "report.emailField"
                                width: parent.width
                                spacing: 6

                                FieldLabel { text: sheet.model.emailLabel }
                                TextField {
                                    objectName: "report.email"
                                    Layout.fillWidth: true
                                    text: sheet.model.email
                                    placeholderText: "you@example.com"
                                    placeholderTextColor: Theme.textPlaceholder
                                    color: Theme.textPrimary
                                    selectionColor: Theme.textSelection
                                    selectedTextColor: Theme.textPrimary
                                    font.pixelSize: Theme.fontBody
                                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                    leftPadding: 12
                                    rightPadding: 12
                                    topPadding: 10
                                    bottomPadding: 10
                                    onTextChanged: if (text !== sheet.model.email) sheet.model.email = text

                                    background: Rectangle {
                                        radius: Theme.reportFieldRadius
                                        color: Theme.reportFieldFill
                                        border.width: 1
                                        border.color: Theme.reportFieldBorder
                                    }
                                }
                            }

                            ColumnLayout {
                                objectName: "report.attachmentRow"
                                width: parent.width
                                spacing: 6

                                FieldLabel { text: "Attachment (optional — screenshot or log)" }
                                Rectangle {
                                    objectName: "report.attachment"
                                    Layout.fillWidth: true
                                    visible: sheet.model.hasAttachment
                                    implicitHeight: attached.implicitHeight + 24
                                    radius: Theme.reportFieldRadius
                                    color: Theme.reportAttachmentFill
                                    border.width: 1
                                    border.color: Theme.reportAttachmentBorder

                                    RowLayout {
                                        id: attached
                                        anchors.fill: parent
                                        anchors.margins: 12
                                        spacing: 10

                                        Symbol {
                                            name: "paperclip"
                                            size: Theme.fontBody
                                            color: Theme.reportAccent
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 1

                                            PlainLabel {
                                                objectName: "report.attachmentName"
                                                Layout.fillWidth: true
                                                text: sheet.model.attachmentName
                                                font.pixelSize: Theme.fontBody  // 12.5 points
                                                font.weight: Font.Medium
                                                elide: Text.ElideRight
                                                maximumLineCount: 1
                                            }
                                            PlainLabel {
                                                objectName: "report.attachmentSize"
                                                text: sheet.model.attachmentSizeLabel
                                                font.pixelSize: Theme.fontCaption
                                                color: Theme.reportAttachmentSize
                                            }
                                        }
                                        AbstractButton {
                                            objectName: "report.removeAttachment"
                                            implicitWidth: 20
                                            implicitHeight: 20
                                            focusPolicy: Qt.NoFocus
                                            Accessible.name: "Remove attachment"
                                            onClicked: sheet.model.removeAttachment()

                                            contentItem: Symbol {
                                                name: "xmark.circle.fill"
                                                size: Theme.fontBody
                                                color: Theme.reportRemoveSymbol
                                            }
                                        }
                                    }
                                }
                                AbstractButton {
                                    objectName: "report.attach"
                                    visible: !sheet.model.hasAttachment
                                    // One file at a time: a second choice waits for the first to be read.
                                    enabled: !sheet.model.preparingAttachment
                                    opacity: enabled ? 1 : Theme.reportDimmedOpacity
                                    leftPadding: 14
                                    rightPadding: 14
                                    topPadding: 9
                                    bottomPadding: 9
                                    focusPolicy: Qt.NoFocus
                                    onClicked: sheet.model.pickFile()

                                    contentItem: Row {
                                        spacing: Theme.iconLabelSpacingWide

                                        Symbol {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: "paperclip"
                                            size: Theme.fontBody
                                            weight: Font.Medium
                                            color: Theme.reportKindInk
                                        }
                                        PlainLabel {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: "Attach a file"
                                            font.pixelSize: Theme.fontBody  // 12.5 points
                                            font.weight: Font.Medium
                                            color: Theme.reportKindInk
                                        }
                                    }
                                    background: Rectangle {
                                        radius: Theme.reportFieldRadius
                                        color: Theme.reportAttachmentFill
                                        border.width: 1
                                        border.color: Theme.reportAttachButtonBorder
                                    }
                                }
                                PlainLabel {
                                    objectName: "report.attachError"
                                    Layout.fillWidth: true
                                    visible: sheet.model.attachError !== ""
                                    text: sheet.model.attachError
                                    font.pixelSize: Theme.fontCaption
                                    color: Theme.reportAttachError
                                    wrapMode: Text.Wrap
                                }
                            }

                            PlainLabel {
                                objectName: "report.metadataNote"
                                width: parent.width
                                text: sheet.model.metadataNote
                                font.pixelSize: Theme.fontCaption
                                color: Theme.reportNote
                                wrapMode: Text.Wrap
                            }
                        }
                    }

                    Rectangle {
                        objectName: "report.footer"
                        Layout.fillWidth: true
                        implicitHeight: footer.implicitHeight + 28
                        color: Theme.reportBand

                        RowLayout {
                            id: footer
                            anchors.fill: parent
                            anchors.leftMargin: 20
                            anchors.rightMargin: 20
                            anchors.topMargin: 14
                            anchors.bottomMargin: 14
                            spacing: 10

                            Item {
                                Layout.fillWidth: true
                            }
                            GlassButton {
                                objectName: "report.cancel"
                                text: "Cancel"
                                enabled: !sheet.model.submitting
                                onClicked: sheet.model.cancel()
                            }
                            GlassButton {
                                id: sendButton
                                objectName: "report.send"
                                prominent: true
                                text: sheet.model.submitLabel
                                enabled: sheet.model.canSubmit
                                opacity: sheet.model.canSubmit ? 1 : Theme.reportDimmedOpacity
                                onClicked: sheet.model.send()

                                // Sized to its label, so the row needs no centring.
                                contentItem: Row {
                                    spacing: Theme.iconLabelSpacingChip

                                    // A small spinner in the label's ink while the report goes.
                                    Shape {
                                        objectName: "report.sendingSpinner"
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 12
                                        height: 12
                                        visible: sheet.model.submitting
                                        antialiasing: true

                                        ShapePath {
                                            strokeColor: Theme.textOnAccent
                                            strokeWidth: 1.6
                                            fillColor: "transparent"
                                            capStyle: ShapePath.RoundCap
                                            PathAngleArc {
                                                centerX: 6
                                                centerY: 6
                                                radiusX: 5
                                                radiusY: 5
                                                startAngle: 0
                                                sweepAngle: 270
                                            }
                                        }
                                        // On the beat every motion on screen shares; held as a property,
                                        // since an id inside the button's deferred content item would
                                        // make it build at once.
                                        readonly property MotionBeat turning: MotionBeat {
                                            running: sheet.model.submitting && !Env.reduceMotion
                                        }
                                        rotation: 360 * (turning.elapsed % Theme.reportSpinnerTurnDuration)
                                                  / Theme.reportSpinnerTurnDuration
                                    }
                                    PlainLabel {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: sendButton.text
                                        font: sendButton.font
                                        color: Theme.textOnAccent
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
