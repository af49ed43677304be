import QtQuick
import QtQuick.Controls.Basic

// The look shared by the permission cards: symbol, title with its badge, the
// description, and on the trailing side either "On" or one button.
Item {
    id: row

    property string symbol
    property string title
    property string description
    property string badge
    property color badgeText: Theme.requiredBadgeText
    property color badgeFill: Theme.requiredBadgeFill
    // "on", "button" or "" for no control at all.
    property string control
    property string buttonTitle
    property string buttonIdentifier
    property string accessibleName
    property string help

    signal activated()

    implicitHeight: Math.max(texts.implicitHeight, trailing.height) + 28

    Rectangle {
        anchors.fill: parent
        radius: Theme.permissionRowRadius
        color: Theme.permissionRowFill
    }

    Item {
        id: symbolColumn
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 30
        height: 22

        Symbol {
            anchors.centerIn: parent
            name: row.symbol
            size: 17
            weight: Font.Medium
            color: Theme.textFeature
        }
    }
    Column {
        id: texts
        x: symbolColumn.x + symbolColumn.width + 14
        anchors.verticalCenter: parent.verticalCenter
        width: row.width - x - 14 - (trailing.width > 0 ? trailing.width + 14 : 0)
        spacing: Theme.lineSpacing

        Row {
            spacing: Theme.groupSpacing

            PlainLabel {
                text: row.title
                font.pixelSize: Theme.fontCallout
                font.weight: Font.DemiBold
            }
            Rectangle {
                objectName: "permissionBadge"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.badge !== ""
                width: badgeLabel.implicitWidth + 12
                height: badgeLabel.implicitHeight + 4
                radius: height / 2
                color: row.badgeFill

                PlainLabel {
                    id: badgeLabel
                    anchors.centerIn: parent
                    text: row.badge
                    font.pixelSize: Theme.fontMicro
                    font.bold: true
                    color: row.badgeText
                }
            }
        }
        PlainLabel {
            width: parent.width
            text: row.description
            font.pixelSize: Theme.fontFootnote
            color: Theme.textDetail
            wrapMode: Text.Wrap
        }
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: row.control === "on" ? statusOn.implicitWidth : row.control === "button" ? button.implicitWidth : 0
        height: row.control === "on" ? statusOn.implicitHeight : row.control === "button" ? button.implicitHeight : 0

        Row {
            id: statusOn
            objectName: "permissionOn"
            visible: row.control === "on"
            spacing: Theme.iconLabelSpacingTight

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle.fill"
                size: 12
                weight: Font.DemiBold
                color: Theme.success
            }
            PlainLabel {
                text: "On"
                font.pixelSize: Theme.fontFootnote
                font.weight: Font.DemiBold
                color: Theme.success
            }
        }
        GlassButton {
            id: button
            objectName: row.buttonIdentifier
            visible: row.control === "button"
            text: row.buttonTitle
            focusPolicy: Qt.NoFocus
            Accessible.name: row.accessibleName
            onClicked: row.activated()

            HelpTip {
                visible: button.hovered && row.help !== ""
                text: row.help
            }
        }
    }
}
