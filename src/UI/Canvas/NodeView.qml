import QtQuick

// One card on the canvas, laid out at its canvas frame: the header with its status
// dot, symbol, title and agent badge over the card's glass body. The card's live
// content comes with the card views.
Item {
    id: node

    required property string nodeID
    required property string title
    required property real nodeX
    required property real nodeY
    required property real nodeWidth
    required property real nodeHeight
    required property real nodeZ
    required property string kind
    required property string agentName
    required property string headerSymbol
    required property color tint
    required property bool isThumbnail

    signal pressed()

    objectName: "node-" + nodeID
    x: nodeX
    y: nodeY
    z: nodeZ
    width: Math.max(isThumbnail ? 300 : 340, nodeWidth)
    height: Math.max(240, nodeHeight)

    SoftShadow {
        anchors.fill: parent
        cornerRadius: 18
        blur: 22
        offsetY: 10
        strength: 0.38
    }
    GlassSurface {
        anchors.fill: parent
        cornerRadius: 18
        tintOpacity: 0.34
        active: true
    }

    Rectangle {
        id: header
        objectName: "nodeHeader"
        width: parent.width
        height: headerRow.implicitHeight + 20
        color: Qt.rgba(1, 1, 1, 0.05)
        radius: 18

        Rectangle {
            // Squares the header's lower corners off against the body.
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }

        Row {
            id: headerRow
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 9
                height: 9
                radius: 4.5
                color: node.tint
            }
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: node.headerSymbol
                size: 11
                weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            PlainLabel {
                objectName: "nodeTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, node.width - 28 - 40 - (badge.visible ? badge.width + 9 : 0))
                text: node.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.92)
            }
            Rectangle {
                id: badge
                anchors.verticalCenter: parent.verticalCenter
                visible: node.agentName.length > 0
                width: badgeLabel.implicitWidth + 14
                height: badgeLabel.implicitHeight + 4
                radius: height / 2
                color: Qt.rgba(node.tint.r, node.tint.g, node.tint.b, 0.16)
                border.width: 0.75
                border.color: Qt.rgba(node.tint.r, node.tint.g, node.tint.b, 0.4)
                PlainLabel {
                    id: badgeLabel
                    anchors.centerIn: parent
                    text: node.agentName
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: node.tint
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 18
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.10)
    }

    TapHandler {
        onTapped: node.pressed()
    }
}
