import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The toolbar's bell: "bell" while there are no events, "bell.fill" while there are;
// coloured by the most severe unread kind, with the unread count on a badge. A click
// opens or closes the inbox, whose popover follows the attention center's flag both
// ways: a click outside it closes it and clears the flag.
Item {
    id: bell

    readonly property var attention: Env.attention
    readonly property color accent: Theme.attentionBellColor(bell.attention ? bell.attention.bellColorKey : "empty")

    objectName: "attentionBell"
    implicitWidth: frame.width + 2 * 7
    implicitHeight: frame.height

    Accessible.role: Accessible.Button
    Accessible.name: "Agent updates"
    Accessible.description: bell.attention ? bell.attention.bellAccessibleValue : ""
    Accessible.onPressAction: bell.attention.toggleInbox()

    KeysReturn {
        id: keysReturn
    }

    Item {
        id: frame
        anchors.centerIn: parent
        width: 22
        height: 20

        Symbol {
            objectName: "attentionBellSymbol"
            anchors.centerIn: parent
            name: bell.attention ? bell.attention.bellSymbol : "bell"
            size: 13
            weight: Font.DemiBold
            color: bell.accent
        }
        Rectangle {
            objectName: "attentionBellBadge"
            visible: count.text.length > 0
            x: frame.width - width + 8
            y: -6
            width: Math.max(15, count.implicitWidth + 8)
            height: 15
            radius: height / 2
            color: bell.accent
            Accessible.ignored: true

            PlainLabel {
                id: count
                objectName: "attentionBellCount"
                anchors.centerIn: parent
                text: bell.attention ? bell.attention.bellBadge : ""
                color: Theme.attentionBadgeText
                font.pixelSize: Theme.attentionBadgeFontSize
                font.weight: Font.Bold
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: bell.attention.toggleInbox()
    }
    HelpTip {
        text: bell.attention ? bell.attention.bellHelp : ""
        visible: area.containsMouse && !popup.visible
    }

    // The flag opens and closes the popover; the popover closing on its own clears it.
    Connections {
        target: bell.attention
        function onIsInboxPresentedChanged() {
            if (bell.attention.isInboxPresented)
                popup.open()
            else
                popup.close()
        }
    }
    Component.onCompleted: if (bell.attention && bell.attention.isInboxPresented) popup.open()

    Popup {
        id: popup
        objectName: "attentionInboxPopup"
        onAboutToShow: keysReturn.remember()
        onClosed: {
            keysReturn.giveBack()
            if (bell.attention && bell.attention.isInboxPresented)
                bell.attention.isInboxPresented = false
        }
        // A press on the bell itself is left to the bell's own toggle.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside | Popup.CloseOnPressOutsideParent
        // Takes the keys while open, so Escape closes it rather than reaching a terminal.
        focus: true
        margins: 8
        y: bell.height + 10
        x: (bell.width - width) / 2
        padding: 0
        background: Item {
            SoftShadow {
                anchors.fill: parent
                cornerRadius: Theme.popoverRadius
                blur: 18
                offsetY: 8
                strength: 0.35
            }
            GlassSurface {
                anchors.fill: parent
                cornerRadius: Theme.popoverRadius
                active: false
            }
        }
        contentItem: AgentAttentionInbox {
            attention: bell.attention
        }
    }
}
