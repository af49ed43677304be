import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The toolbar's mint capsule that announces a release to install; its text follows the
// download. A click opens the popover with the versions, the notes and what can be done
// now. It is there only while the update center holds a release, and scales in and out
// as it comes and goes.
Item {
    id: dock

    property var model

    readonly property bool offered: dock.model !== null && dock.model !== undefined && dock.model.available
    readonly property var motion: Env.spring(0.3, 0.8)
    readonly property string version: dock.model ? dock.model.releaseVersion : ""
    readonly property string accessibleName: "Quillmere update available"
    readonly property string help: "Quillmere " + dock.version + " is ready to install"
    readonly property bool presented: popup.visible

    objectName: "updateDockButton"
    implicitWidth: capsule.implicitWidth
    implicitHeight: capsule.implicitHeight
    visible: dock.offered || dock.opacity > 0
    opacity: dock.offered ? 1 : 0
    scale: dock.offered ? 1 : Theme.updateDockEntranceScale
    onOfferedChanged: if (!dock.offered) popup.close()

    Behavior on opacity {
        NumberAnimation { duration: dock.motion.duration; easing: dock.motion.easing }
    }
    Behavior on scale {
        NumberAnimation { duration: dock.motion.duration; easing: dock.motion.easing }
    }

    Accessible.role: Accessible.Button
    Accessible.name: dock.accessibleName
    Accessible.description: dock.version
    Accessible.onPressAction: dock.toggle()

    function toggle() {
        if (popup.visible)
            popup.close()
        else
            popup.open()
    }

    KeysReturn {
        id: keysReturn
    }

    Rectangle {
        id: capsule
        objectName: "updateDockCapsule"
        implicitWidth: label.implicitWidth + 2 * Theme.updateDockPaddingH
        implicitHeight: label.implicitHeight + 2 * Theme.updateDockPaddingV
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        color: Theme.updateDockFill
        border.width: 1
        border.color: Theme.updateDockBorder

        Row {
            id: label
            anchors.centerIn: parent
            spacing: Theme.iconLabelSpacing

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "arrow.down.circle.fill"
                size: Theme.updateDockSymbolSize
                weight: Font.DemiBold
                color: Theme.updateMint
            }
            PlainLabel {
                objectName: "updateDockTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: dock.model ? dock.model.dockTitle : ""
                maximumLineCount: 1
                font.pixelSize: Theme.updateDockFont
                font.weight: Font.Bold
                color: Theme.updateMint
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: dock.toggle()
    }
    HelpTip {
        objectName: "updateDockHelp"
        text: dock.help
        visible: area.containsMouse && !popup.visible
    }

    Popup {
        id: popup
        objectName: "updatePopover"
        onAboutToShow: keysReturn.remember()
        onClosed: keysReturn.giveBack()
        // A press on the capsule itself is left to the capsule's own toggle.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside | Popup.CloseOnPressOutsideParent
        // Takes the keys while open, so Escape closes it rather than reaching a terminal.
        focus: true
        margins: 8
        width: Theme.updatePopoverWidth
        y: dock.height + 10
        x: (dock.width - width) / 2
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
        contentItem: UpdatePopover {
            model: dock.model
            onSettingsRequested: {
                popup.close()
                dock.model.openSettings()
            }
        }
    }
}
