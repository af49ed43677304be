import QtQuick
import Quillmere.UI

// Which slice of a long list shows ("Messages 17–28 of 40") and the buttons that move
// through the slices; the owner decides the slice.
Item {
    id: pager

    property string label
    property bool canShowEarlier: false
    property bool canShowNewer: false
    signal showEarlier()
    signal showNewer()
    signal showLatest()

    implicitHeight: row.implicitHeight + 10

    // qmllint disable unqualified
    component PagerButton: PlainLabel {
        id: button
        property string name
        signal tapped()
        objectName: pager.objectName + "-" + name
        font.pixelSize: Theme.fontCaption
        font.weight: Font.DemiBold
        color: Theme.chatInkSecondary
        TapHandler { onTapped: button.tapped() }
    }
    // qmllint enable unqualified

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Theme.faded(Theme.chatWhite, 0.04)
        border.width: 1
        border.color: Theme.chatLine
    }
    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        PlainLabel {
            objectName: "agentChatPagerLabel"
            text: pager.label
            font.pixelSize: Theme.fontCaption
            font.weight: Font.Medium
            color: Theme.chatInkTertiary
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7
        PagerButton {
            name: "earlier"
            visible: pager.canShowEarlier
            text: qsTr("Earlier")
            onTapped: pager.showEarlier()
        }
        PagerButton {
            name: "newer"
            visible: pager.canShowNewer
            text: qsTr("Newer")
            onTapped: pager.showNewer()
        }
        PagerButton {
            name: "latest"
            visible: pager.canShowNewer
            text: qsTr("Latest")
            color: Theme.chatBrand
            onTapped: pager.showLatest()
        }
    }
}
