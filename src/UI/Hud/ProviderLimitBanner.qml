import QtQuick
import QtQuick.Layouts

// The provider's limit on the user's key: a red strip when every model is blocked,
// amber when another model took over, with the reset time and a way to Settings.
// Its texts arrive from the model (which refreshes them every minute) and render
// as plain text.
Item {
    id: banner

    property var notice: ({})
    readonly property bool total: notice.total === true
    property color tint: total ? Theme.danger : Theme.warning

    signal openSettings()

    implicitWidth: 560
    implicitHeight: row.implicitHeight + 20

    Accessible.role: Accessible.StaticText
    Accessible.name: notice.accessibleLabel || ""

    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.bannerRadius
        tintOpacity: 0.45
    }
    Rectangle {
        objectName: "bannerOutline"
        anchors.fill: parent
        radius: Theme.bannerRadius
        color: "transparent"
        border.width: 1
        border.color: Theme.withAlpha(banner.tint, 0.45)
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: Theme.itemSpacing

        Symbol {
            objectName: "bannerSymbol"
            name: banner.total ? "exclamationmark.octagon.fill" : "exclamationmark.triangle.fill"
            size: 14
            weight: Font.DemiBold
            color: banner.tint
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.lineSpacingTight
            PlainLabel {
                objectName: "bannerHeadline"
                Layout.fillWidth: true
                text: banner.notice.headline || ""
                font.pixelSize: Theme.fontBody  // 12.5 points; pixel sizes are whole
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "bannerDetail"
                Layout.fillWidth: true
                text: banner.notice.detail || ""
                font.pixelSize: Theme.fontCaption
                color: Theme.textSecondary
                wrapMode: Text.Wrap
            }
        }
        Item { Layout.minimumWidth: 8 }
        Rectangle {
            objectName: "bannerSettingsButton"
            implicitWidth: settingsLabel.implicitWidth + 20
            implicitHeight: settingsLabel.implicitHeight + 10
            radius: height / 2
            color: Theme.bannerButtonFill
            Accessible.role: Accessible.Button
            Accessible.name: "Settings"
            Text {
                id: settingsLabel
                anchors.centerIn: parent
                text: "Settings"
                color: Theme.textPrimary
                font.pixelSize: Theme.fontFootnote  // 11.5 points
                font.weight: Font.Medium
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: banner.openSettings()
            }
        }
    }
}
