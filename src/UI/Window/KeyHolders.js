.pragma library

// Where the keys are: shared by the views that hand them back after a popup.

// Whether `item` is `container` or lies anywhere inside it.
function isWithin(item, container) {
    for (let it = item; it; it = it.parent) {
        if (it === container)
            return true
    }
    return false
}

// The window itself holds the keys (no item, or the window's content item).
function isWindowRoot(item, contentItem) {
    return !item || !item.parent || item === contentItem
}
