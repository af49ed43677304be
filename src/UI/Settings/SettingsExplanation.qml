import QtQuick
import Quillmere.UI

// A section's explanatory text: secondary, wrapped to the column's width.
PlainLabel {
    width: parent ? parent.width : implicitWidth
    font.pixelSize: Theme.fontCaption
    color: Theme.textCaption
    wrapMode: Text.Wrap
}
