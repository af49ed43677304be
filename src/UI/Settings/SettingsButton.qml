import QtQuick
import Quillmere.UI

// A button of the settings sheet: glass, found by its "settings.<section>.<control>"
// identifier, read out by its accessibility label, its help text shown on hover.
GlassButton {
    id: button

    property string identifier
    property string accessibleName
    property string help

    objectName: identifier
    focusPolicy: Qt.NoFocus
    Accessible.name: accessibleName

    HelpTip {
        visible: button.hovered && button.help !== ""
        text: button.help
    }
}
