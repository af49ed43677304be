import QtQuick

// The glass behind a panel, laid under its content. Qt Quick here has no backdrop
// blur, so active glass is the translucent variant: a black tint, a faint material
// over it and a border bright at the top-leading corner. Inactive glass is opaque.
Item {
    id: glass

    property real cornerRadius: Theme.panelRadius
    property real tintOpacity: 0.42
    property bool active: true

    // The black tint with the faint material over it, drawn as the one layer they
    // make together, so each panel blends once.
    readonly property real materialOpacity: 0.12
    readonly property real combinedOpacity: 1 - (1 - tintOpacity) * (1 - materialOpacity)

    Rectangle {
        objectName: "glassFill"
        anchors.fill: parent
        radius: glass.cornerRadius
        color: glass.active
            ? Theme.glassFill(glass.materialOpacity, glass.combinedOpacity)
            : Theme.glassOpaqueFill
        border.width: glass.active ? 0 : 1
        border.color: Theme.glassBorder
    }
    Canvas {
        anchors.fill: parent
        visible: glass.active
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = Math.min(glass.cornerRadius, width / 2, height / 2)
            const gradient = ctx.createLinearGradient(0, 0, width, height)
            gradient.addColorStop(0, Theme.glassRimBright)
            gradient.addColorStop(1, Theme.glassRimFaint)
            ctx.strokeStyle = gradient
            ctx.lineWidth = 1
            ctx.beginPath()
            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, r, r)
            ctx.stroke()
        }
    }
}
