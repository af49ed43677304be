import QtQuick

// One toast: the style's symbol, the title, the message, an optional action and a
// close button, on glass. Every text is shown as posted, never as markup.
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
        info: { symbol: "info.circle.fill", accent: Qt.rgba(0.45, 0.68, 1.0, 1) },
        success: { symbol: "checkmark.circle.fill", accent: Qt.rgba(0.38, 0.85, 0.55, 1) },
        warning: { symbol: "exclamationmark.triangle.fill", accent: Qt.rgba(1.0, 0.78, 0.25, 1) },
        error: { symbol: "xmark.octagon.fill", accent: Qt.rgba(1.0, 0.45, 0.38, 1) }
    })
    readonly property var style: styles[styleName] || styles.info

    objectName: "toastCard"
    width: 340
    height: row.implicitHeight + 28

    SoftShadow {
        anchors.fill: parent
        cornerRadius: 16
        blur: 18
        offsetY: 8
        strength: 0.35
    }
    GlassSurface {
        anchors.fill: parent
        cornerRadius: 16
        tintOpacity: 0.42
        active: true
    }

    Row {
        id: row

        readonly property real textRoom: card.width - 28 - icon.width - close.width - 2 * spacing

        x: 14
        y: 14
        spacing: 10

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
            spacing: 3

            PlainLabel {
                id: titleLabel
                objectName: "toastTitle"
                width: parent.width
                text: card.title
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            PlainLabel {
                id: messageLabel
                objectName: "toastMessage"
                width: parent.width
                visible: card.message.length > 0
                text: card.message
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Qt.rgba(1, 1, 1, 0.75)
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
                color: Qt.rgba(1, 1, 1, 0.55)
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                onClicked: card.dismissRequested()
            }
        }
    }
}
