import QtQuick
import QtQuick.Templates as T
import Quillmere.UI

// The colours of Qt's own file and folder dialogs. They draw with the palette of the
// window they open over, which sets only the roles the application's own controls
// use; the rest keep a light desktop's values, on which the theme's light text does
// not read. The picker hands over the dialog's popup and path bar once they show.
QtObject {
    id: look

    property T.Popup popup: null
    // Qt's path bar (its up button and crumbs). It draws a white box of its own whatever
    // the palette: the path sits on the header instead.
    property var pathBar: null

    onPopupChanged: {
        if (!look.popup)
            return
        const colours = look.popup.palette
        colours.window = Theme.windowBackground
        colours.windowText = Theme.textPrimary
        colours.text = Theme.textPrimary
        colours.brightText = Theme.textPrimary
        colours.placeholderText = Theme.textPlaceholder
        colours.base = Theme.fieldBackground
        colours.alternateBase = Theme.fieldBackground
        colours.button = Theme.controlBackground
        colours.buttonText = Theme.controlText
        // The header, the footer and the rows' ground; a selected row blends towards the highlight.
        colours.light = Theme.glassOpaqueFill
        colours.midlight = Theme.controlBackground
        colours.mid = Theme.buttonBorder
        colours.dark = Theme.popoverBorder
        colours.shadow = Theme.shadow
        colours.highlight = Theme.selectionBackground
        colours.highlightedText = Theme.selectionText
        colours.toolTipBase = Theme.tooltipBackground
        colours.toolTipText = Theme.controlText
    }
    onPathBarChanged: {
        if (!look.pathBar)
            return
        // The crumb separators take the bar's button colour; the up button keeps the theme's.
        look.pathBar.palette.button = Theme.textCaption
        if (look.pathBar.upButton)
            look.pathBar.upButton.palette.button = Theme.controlBackground
        if (look.pathBar.background)
            look.pathBar.background.visible = false
    }
}
