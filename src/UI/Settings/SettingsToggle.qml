import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// A small switch with its label, as every section draws them. `switched(value)`
// carries the user's choice; the owner writes it to its setting, and the switch
// shows `on`, the setting, again whatever the write did.
Switch {
    id: toggle

    property string identifier
    property bool on

    signal switched(bool value)

    checked: on
    onToggled: {
        const value = checked
        checked = Qt.binding(() => toggle.on)
        switched(value)
    }
    // A screen reader's action would set `checked` without `toggled`, so nothing would
    // reach the setting: it carries the same choice as a click.
    Accessible.onToggleAction: toggle.switchByAction()
    Accessible.onPressAction: toggle.switchByAction()

    function switchByAction() {
        if (enabled) switched(!on)
    }

    objectName: identifier
    focusPolicy: Qt.NoFocus
    font.pixelSize: Theme.fontFootnote
    padding: 0
    spacing: 8
    opacity: enabled ? 1 : 0.45
    Accessible.name: text

    indicator: Rectangle {
        implicitWidth: 30
        implicitHeight: 17
        x: toggle.leftPadding
        y: (toggle.height - height) / 2
        radius: height / 2
        color: toggle.checked ? Theme.success : Theme.settingsRecorderRecordingFill
        border.color: Theme.settingsRecorderBorder

        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: toggle.checked ? parent.width - width - 2 : 2
            color: Theme.textPrimary
        }
    }
    contentItem: PlainLabel {
        leftPadding: toggle.indicator.width + toggle.spacing
        text: toggle.text
        font: toggle.font
        color: Theme.textFeature
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
