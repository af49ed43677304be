import QtQuick
import Quillmere.UI

// A soft shadow under a rounded panel: three widening rounded layers whose opacities
// add up to `strength`, from one picture shared by every shadow of the same look.
LayeredShadow {
    cornerRadius: Theme.panelRadius
    blur: 18
    offsetY: 8
    strength: 0.35
    color: Theme.shadow
}
