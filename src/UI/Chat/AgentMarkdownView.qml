pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// A reply's text: its document's segments (paragraphs, headings, lists, quotes, code
// blocks, tables), a caret while it streams, then show-more and "Copy response". Every
// value is the document's; this file only lays them out.
Item {
    id: view

    required property AgentChatTranscriptViewModel transcript
    required property string messageID
    required property string blockID
    required property AgentMarkdownDocument document
    property string query
    property bool emphasized: false
    property color tint

    implicitHeight: content.implicitHeight

    // The document renders its texts with the theme's link and code-span styles.
    Binding {
        target: view.document
        property: "linkColor"
        value: Theme.chatBrand
    }
    Binding {
        target: view.document
        property: "codeBackground"
        value: Theme.faded(Theme.chatWhite, 0.09)
    }
    Binding {
        target: view.document
        property: "codeFamily"
        value: "monospace"
    }

    Column {
        id: content
        width: parent.width
        spacing: 12

        Repeater {
            model: view.document ? view.document.segments : null
            delegate: Column {
                id: segment
                required property int index
                required property string kind
                required property string text
                required property var items
                required property var ordinals
                required property string code
                required property string language
                required property var tableRows
                required property real columnWidth
                required property bool caret

                objectName: "agentMarkdownSegment-" + index
                width: content.width

                // One view per kind: a repeater of one, as a loader cannot make a bound component here.
                Repeater {
                    model: segment.kind === "paragraph" ? 1 : 0
                    delegate: Item {
                        width: segment.width
                        implicitHeight: prose.implicitHeight
                        AgentMarkdownText {
                            id: prose
                            objectName: "agentChatBlockText"
                            width: parent.width
                            document: view.document
                            text: segment.text
                            query: view.query
                            emphasized: view.emphasized
                        }
                        AgentStreamingCaret {
                            objectName: "agentMarkdownCaret"
                            // After the last character, read again whenever the text is laid out anew.
                            readonly property rect end: prose.contentHeight >= 0 && prose.width >= 0
                                                        ? prose.positionToRectangle(prose.length)
                                                        : Qt.rect(0, 0, 0, 0)
                            visible: segment.caret
                            tint: view.tint
                            x: end.x + 3
                            y: end.y + end.height - height - 2
                        }
                    }
                }
                Repeater {
                    model: segment.kind === "heading" ? 1 : 0
                    delegate: AgentMarkdownText {
                        width: segment.width
                        objectName: "agentMarkdownHeading"
                        document: view.document
                        text: segment.text
                        query: view.query
                        emphasized: view.emphasized
                        topPadding: 8
                        font.pixelSize: Theme.fontHeadline
                        font.weight: Font.DemiBold
                    }
                }
                Repeater {
                    model: segment.kind === "bullets" ? 1 : 0
                    delegate: Column {
                        width: segment.width
                        leftPadding: 4
                        spacing: 6
                        Repeater {
                            model: segment.items
                            delegate: Row {
                                id: bulletItem
                                required property string modelData
                                spacing: 8
                                PlainLabel {
                                    width: 10
                                    horizontalAlignment: Text.AlignRight
                                    text: "•"
                                    font.pixelSize: Theme.fontBody
                                    color: Theme.chatInkTertiary
                                }
                                AgentMarkdownText {
                                    objectName: "agentMarkdownItem"
                                    width: segment.width - 4 - 10 - 8
                                    document: view.document
                                    text: bulletItem.modelData
                                    query: view.query
                                    emphasized: view.emphasized
                                }
                            }
                        }
                    }
                }
                Repeater {
                    model: segment.kind === "numbered" ? 1 : 0
                    delegate: Column {
                        width: segment.width
                        spacing: 6
                        Repeater {
                            model: segment.items
                            delegate: Row {
                                id: numberedItem
                                required property int index
                                required property string modelData
                                spacing: 8
                                PlainLabel {
                                    objectName: "agentMarkdownOrdinal"
                                    width: 18
                                    horizontalAlignment: Text.AlignRight
                                    text: segment.ordinals[numberedItem.index] ?? ""
                                    font.pixelSize: Theme.fontFootnote
                                    font.weight: Font.Medium
                                    color: Theme.chatInkTertiary
                                }
                                AgentMarkdownText {
                                    objectName: "agentMarkdownItem"
                                    width: segment.width - 18 - 8
                                    document: view.document
                                    text: numberedItem.modelData
                                    query: view.query
                                    emphasized: view.emphasized
                                }
                            }
                        }
                    }
                }
                Repeater {
                    model: segment.kind === "quote" ? 1 : 0
                    delegate: Row {
                        width: segment.width
                        spacing: 10
                        Rectangle {
                            width: 2
                            height: quoted.height
                            color: Theme.faded(view.tint, 0.7)
                        }
                        AgentMarkdownText {
                            id: quoted
                            objectName: "agentMarkdownQuote"
                            width: segment.width - 12
                            document: view.document
                            text: segment.text
                            query: view.query
                            emphasized: view.emphasized
                        }
                    }
                }
                Repeater {
                    model: segment.kind === "code" ? 1 : 0
                    delegate: AgentCodeBlock {
                        width: segment.width
                        transcript: view.transcript
                        key: view.messageID + "|" + view.blockID + "|code|" + segment.index
                        language: segment.language
                        code: segment.code
                        query: view.query
                        emphasized: view.emphasized
                    }
                }
                Repeater {
                    model: segment.kind === "table" ? 1 : 0
                    delegate: Flickable {
                        width: segment.width
                        objectName: "agentMarkdownTable"
                        height: grid.height
                        contentWidth: grid.width
                        contentHeight: grid.height
                        flickableDirection: Flickable.HorizontalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        clip: true
                        Accessible.role: Accessible.Table
                        Accessible.name: qsTr("Table")
                        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

                        Rectangle {
                            id: grid
                            width: rows.width
                            height: rows.height
                            radius: 6
                            clip: true
                            color: Theme.faded(Theme.chatWhite, 0.035)
                            Column {
                                id: rows
                                Repeater {
                                    model: segment.tableRows
                                    delegate: Item {
                                        id: tableRow
                                        required property int index
                                        required property var modelData
                                        readonly property bool header: index === 0
                                        width: cellRow.width
                                        height: cellRow.height
                                        Rectangle {
                                            anchors.fill: parent
                                            color: tableRow.header ? Theme.faded(Theme.chatWhite, 0.07) : "transparent"
                                        }
                                        Row {
                                            id: cellRow
                                            Repeater {
                                                model: tableRow.modelData
                                                delegate: AgentMarkdownText {
                                                    required property string modelData
                                                    objectName: "agentMarkdownCell"
                                                    width: segment.columnWidth
                                                    padding: 8
                                                    document: view.document
                                                    text: modelData
                                                    query: view.query
                                                    emphasized: view.emphasized
                                                    font.pixelSize: Theme.fontFootnote
                                                    font.weight: tableRow.header ? Font.DemiBold : Font.Normal
                                                }
                                            }
                                        }
                                        Rectangle {
                                            anchors.left: parent.left
                                            anchors.right: parent.right
                                            anchors.bottom: parent.bottom
                                            height: 1
                                            color: Theme.chatLine
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        AgentStreamingCaret {
            objectName: "agentMarkdownLoneCaret"
            visible: view.document?.loneCaret ?? false
            tint: view.tint
        }
        Item {
            visible: (view.document?.fullText.length ?? 0) > 0
            width: parent.width
            height: copy.implicitHeight
            AgentChatShowMoreButton {
                visible: (view.document?.remaining ?? 0) > 0
                label: view.document?.showMoreLabel ?? ""
                onPressed: view.transcript.showMoreBlock(view.messageID, view.blockID)
            }
            AgentChatCopyButton {
                id: copy
                objectName: "agentChatCopyResponse"
                anchors.right: parent.right
                transcript: view.transcript
                key: view.messageID + "|" + view.blockID
                text: view.document?.fullText ?? ""
                label: qsTr("Copy response")
            }
        }
    }
}
