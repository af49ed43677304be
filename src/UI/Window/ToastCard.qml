import QtQuick

// One toast: the style's symbol, the title, the message, an optional action and a
// close button, on an opaque panel. Every text is shown as posted, never as markup.
Item {
    id: card

    required property string toastID
    required property string styleName
    required property string title
    required property string message
    required property string actionLabel

    signal dismissRequested()
    signal actionRequested()

    readonly property var styles: ({
        info: { symbol: "info.circle.fill", accent: Theme.info },
        success: { symbol: "checkmark.circle.fill", accent: Theme.success },
        warning: { symbol: "exclamationmark.triangle.fill", accent: Theme.warning },
        error: { symbol: "xmark.octagon.fill", accent: Theme.danger }
    })
    readonly property var style: styles[styleName] || styles.info

    objectName: "toastCard"
    width: 340
    height: row.implicitHeight + 28

    SoftShadow {
        anchors.fill: parent
        cornerRadius: Theme.panelRadius
        blur: 18
        offsetY: 8
        strength: 0.35
    }
    // Opaque: a toast floats over terminal text, which would show through glass.
    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.panelRadius
        active: false
    }

    Row {
        id: row

        readonly property real textRoom: card.width - 28 - icon.width - close.width - 2 * spacing

        x: 14
        y: 14
        spacing: Theme.itemSpacing

        Symbol {
            id: icon
            objectName: "toastSymbol"
            y: 1
            name: card.style.symbol
            color: card.style.accent
            size: 15
            weight: Font.DemiBold
        }

        Column {
            width: Math.min(row.textRoom, Math.max(titleLabel.implicitWidth, messageLabel.visible ? messageLabel.implicitWidth : 0, actionRow.visible ? actionRow.implicitWidth : 0))
            spacing: Theme.lineSpacing

            PlainLabel {
                id: titleLabel
                objectName: "toastTitle"
                width: parent.width
                text: card.title
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
            }
            PlainLabel {
                id: messageLabel
                objectName: "toastMessage"
                width: parent.width
                visible: card.message.length > 0
                text: card.message
                wrapMode: Text.Wrap
                font.pixelSize: Theme.fontFootnote
                color: Theme.textBody
            }
            Item {
                id: actionRow
                visible: card.actionLabel.length > 0
                implicitWidth: actionButton.implicitWidth
                width: implicitWidth
                height: actionButton.implicitHeight + 4
                GlassButton {
                    id: actionButton
                    objectName: "toastAction"
                    y: 4
                    text: card.actionLabel
                    onClicked: card.actionRequested()
                }
            }
        }

        Item {
            id: close
            objectName: "toastClose"
            width: closeSymbol.width
            height: closeSymbol.height + 2
            Symbol {
                id: closeSymbol
                y: 2
                name: "xmark"
                size: 10
                weight: Font.Bold
                color: Theme.textCaption
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                onClicked: card.dismissRequested()
            }
        }
    }
}
