import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The rail's card: the agent's glyph with the kind's badge, the event's title (with
// "×N" for a repeat), its detail and its workspace, and a cross that hides the card.
// A click goes to the agent; the context menu goes, hides or clears all. Every text
// comes from the attention view model as one plain line.
Item {
    id: card

    required property var attention
    readonly property bool hovering: area.containsMouse || cross.containsMouse
    readonly property color kindColor: Theme.attentionKindColor(card.attention ? card.attention.cardKind : "")
    readonly property string eventId: card.attention ? card.attention.cardEventId : ""

    objectName: "attentionCard"
    implicitHeight: content.implicitHeight
    height: implicitHeight

    Accessible.role: Accessible.Button
    Accessible.name: card.attention ? card.attention.cardAccessibleDescription : ""
    Accessible.description: "Opens that agent"
    Accessible.onPressAction: card.attention.open(card.eventId)

    SoftShadow {
        anchors.fill: parent
        cornerRadius: Theme.attentionCardRadius
        blur: 12
        offsetY: 5
        strength: Theme.attentionCardShadow.a
    }
    // Opaque, as a toast is: the card floats over the cards' headers and terminal text,
    // which would show through translucent glass here, where nothing blurs it.
    GlassSurface {
        anchors.fill: parent
        cornerRadius: Theme.attentionCardRadius
        active: false
    }
    Rectangle {
        objectName: "attentionCardHover"
        anchors.fill: parent
        radius: Theme.attentionCardRadius
        color: Theme.attentionCardHover
        visible: card.hovering
    }

    MouseArea {
        id: area
        objectName: "attentionCardArea"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                menu.popup()
            else
                card.attention.open(card.eventId)
        }
    }

    // The accent bar, inset from the rounded corners so it stays on the card.
    Rectangle {
        objectName: "attentionAccentBar"
        x: 0
        y: Theme.attentionCardRadius / 2
        width: 3
        height: card.height - Theme.attentionCardRadius
        radius: width / 2
        color: card.kindColor
    }

    Row {
        id: content

        x: 3 + 11
        topPadding: 9
        bottomPadding: 9
        spacing: 9

        // The agent's symbol on its tint, the kind's badge at the bottom-trailing corner.
        Item {
            objectName: "attentionAgentGlyph"
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.withAlpha(card.attention ? card.attention.cardAgentTint : Theme.textPrimary, 0.16)
            }
            Symbol {
                objectName: "attentionAgentSymbol"
                anchors.centerIn: parent
                name: card.attention ? card.attention.cardAgentSymbol : ""
                size: 11
                weight: Font.DemiBold
                color: card.attention ? card.attention.cardAgentTint : Theme.textPrimary
            }
            Rectangle {
                x: parent.width - width + 3
                y: parent.height - height + 2
                width: 11
                height: 11
                radius: width / 2
                color: Theme.attentionKindBadgeGround

                Symbol {
                    objectName: "attentionKindSymbol"
                    anchors.centerIn: parent
                    width: 9
                    height: 9
                    name: card.attention ? card.attention.cardKindSymbol : ""
                    size: 9
                    weight: Font.Bold
                    color: card.kindColor
                }
            }
        }

        Column {
            id: texts

            readonly property real room: card.width - 3 - 2 * 11 - 22 - 2 * content.spacing - dismiss.width

            anchors.verticalCenter: parent.verticalCenter
            width: room
            spacing: Theme.lineSpacingTight

            Row {
                spacing: Theme.inlineLabelSpacing
                width: texts.room

                PlainLabel {
                    objectName: "attentionCardTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, texts.room - (badge.visible ? badge.width + parent.spacing : 0))
                    text: card.attention ? card.attention.cardTitle : ""
                    color: Theme.attentionTitle
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Rectangle {
                    id: badge
                    anchors.verticalCenter: parent.verticalCenter
                    visible: repeat.text.length > 0
                    width: repeat.implicitWidth + 10
                    height: repeat.implicitHeight + 2
                    radius: height / 2
                    color: Theme.attentionRepeatFill

                    PlainLabel {
                        id: repeat
                        objectName: "attentionRepeatBadge"
                        anchors.centerIn: parent
                        text: card.attention ? card.attention.cardRepeatBadge : ""
                        color: Theme.attentionRepeatText
                        font.pixelSize: Theme.fontMicro
                        font.weight: Font.Bold
                    }
                }
            }
            PlainLabel {
                objectName: "attentionCardDetail"
                width: texts.room
                text: card.attention ? card.attention.cardDetail : ""
                color: Theme.attentionCardDetail
                font.pixelSize: Theme.fontCaption  // 10.5 points; pixel sizes are whole
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            PlainLabel {
                objectName: "attentionCardWorkspace"
                width: texts.room
                visible: text.length > 0
                text: card.attention ? card.attention.cardWorkspaceLine : ""
                color: Theme.attentionWorkspaceLine
                font.pixelSize: Theme.fontMicro  // 9.5 points; pixel sizes are whole
                font.weight: card.attention && card.attention.cardInOtherWorkspace ? Font.Medium : Font.Normal
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        Item {
            id: dismiss
            objectName: "attentionCardDismiss"
            anchors.top: parent.top
            anchors.topMargin: parent.topPadding + 2
            width: cross.width
            height: cross.height
            Accessible.ignored: true

            Symbol {
                anchors.centerIn: parent
                name: "xmark"
                size: 10
                weight: Font.Bold
                color: Theme.attentionDismissCross
            }
            MouseArea {
                id: cross
                width: 16
                height: 16
                hoverEnabled: true
                onClicked: card.attention.dismissCard(card.eventId)
            }
        }
    }

    HelpTip {
        text: card.attention ? card.attention.cardHelp : ""
        visible: area.containsMouse && text.length > 0
    }

    Menu {
        id: menu
        objectName: "attentionCardMenu"

        PlainMenuItem { objectName: "attentionGoToAgent"; text: "Go to agent"; onTriggered: card.attention.open(card.eventId) }
        PlainMenuItem { objectName: "attentionDismiss"; text: "Dismiss"; onTriggered: card.attention.dismissCard(card.eventId) }
        MenuSeparator {}
        PlainMenuItem { objectName: "attentionDismissAll"; text: "Dismiss all"; onTriggered: card.attention.dismissAll() }
    }
}
