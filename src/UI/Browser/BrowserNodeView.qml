import QtQuick
import QtQuick.Controls
import Quillmere.UI

// A browser card's content: a slim toolbar (back, forward, reload, the address
// field, a spinner while loading) over the card's page. Every control asks the card's
// model; the page is the model's one web view, moved in here and never recreated.
Item {
    id: view

    // The card's NodeViewModel.
    property var node

    objectName: "browserNode"

    // A toolbar control: its symbol bright while enabled, dim while not.
    component ToolbarButton: Item {
        id: button
        property string symbol
        property string help
        property real symbolSize: 11
        signal clicked()
        implicitWidth: 22
        implicitHeight: 22
        anchors.verticalCenter: parent.verticalCenter
        Accessible.role: Accessible.Button
        Accessible.name: button.help
        Symbol {
            anchors.centerIn: parent
            name: button.symbol
            size: button.symbolSize
            weight: Font.DemiBold
            color: button.enabled ? Theme.browserControlInk : Theme.browserControlInkDisabled
        }
        MouseArea {
            anchors.fill: parent
            enabled: button.enabled
            onClicked: button.clicked()
        }
    }

    BrowserCardViewModel {
        id: card
        canvas: view.node ? view.node.canvas : null
        nodeID: view.node ? view.node.nodeID : ""
    }

    Rectangle {
        id: toolbar
        objectName: "browserToolbar"
        width: parent.width
        height: row.implicitHeight + 2 * Theme.groupSpacing + (refusal.visible ? refusal.height + Theme.groupSpacing : 0)
        color: Theme.browserToolbarFill

        Row {
            id: row
            x: Theme.itemSpacingLoose
            y: Theme.groupSpacing
            width: parent.width - 2 * Theme.itemSpacingLoose
            spacing: Theme.groupSpacing

            ToolbarButton {
                objectName: "browserBackButton"
                symbol: "chevron.left"
                help: "Back"
                enabled: card.canGoBack
                onClicked: card.goBack()
            }
            ToolbarButton {
                objectName: "browserForwardButton"
                symbol: "chevron.right"
                help: "Forward"
                enabled: card.canGoForward
                onClicked: card.goForward()
            }
            ToolbarButton {
                objectName: "browserReloadButton"
                symbol: card.isLoading ? "xmark" : "arrow.clockwise"
                help: "Reload"
                symbolSize: 10
                onClicked: card.reload()
            }
            TextField {
                id: address
                objectName: "browserAddressField"
                width: row.width - 3 * (22 + row.spacing) - (spinner.visible ? spinner.width + row.spacing : 0)
                anchors.verticalCenter: parent.verticalCenter
                placeholderText: "Search or enter address"
                placeholderTextColor: Theme.textPlaceholder
                text: card.fieldText
                color: Theme.browserAddressText
                font.pixelSize: Theme.fontFootnote
                leftPadding: Theme.itemSpacing
                rightPadding: Theme.itemSpacing
                topPadding: Theme.stackSpacingTight
                bottomPadding: Theme.stackSpacingTight
                background: Rectangle {
                    radius: height / 2
                    color: Theme.browserAddressFill
                }
                onTextEdited: card.fieldText = text
                onActiveFocusChanged: card.fieldFocused = activeFocus
                onAccepted: {
                    address.focus = false
                    card.submitAddress()
                }
            }
            BusyIndicator {
                id: spinner
                objectName: "browserLoadingIndicator"
                implicitWidth: 16
                implicitHeight: 16
                anchors.verticalCenter: parent.verticalCenter
                visible: card.isLoading
                running: visible
            }
        }
        // A refused destination says why here; the field names the page again.
        PlainLabel {
            id: refusal
            objectName: "browserAddressRefusal"
            x: row.x
            y: row.y + row.height + Theme.groupSpacing
            width: row.width
            visible: card.addressRefusal !== ""
            text: card.addressRefusal
            color: Theme.errorText
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
        }
    }

    Rectangle {
        y: toolbar.height
        width: parent.width
        height: Math.max(0, parent.height - y)
        color: Theme.browserPageFill

        BrowserWebViewHost {
            objectName: "browserPage"
            anchors.fill: parent
            card: card
        }

        // Where no page shows, the card says why rather than stay blank.
        Item {
            objectName: "browserPageProblem"
            anchors.fill: parent
            visible: card.pageProblem.length > 0

            Rectangle {
                anchors.fill: parent
                color: Theme.browserToolbarFill
            }
            Column {
                anchors.centerIn: parent
                width: Math.max(0, Math.min(parent.width - 4 * Theme.groupSpacing, 440))
                spacing: Theme.groupSpacing

                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "globe"
                    size: 22
                    color: Theme.textSecondary
                }
                PlainLabel {
                    objectName: "browserPageProblemText"
                    width: parent.width
                    text: card.pageProblem
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.textSecondary
                }
            }
        }
    }
}
