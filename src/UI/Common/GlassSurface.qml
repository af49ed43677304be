import QtQuick

// The glass behind a panel, laid under its content. Qt Quick here has no backdrop
// blur, so active glass is the translucent variant: a black tint, a faint material
// over it and a border bright at the top-leading corner. Inactive glass is opaque.
Item {
    id: glass

    property real cornerRadius: 16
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
            ? Qt.rgba(0.42 * glass.materialOpacity / glass.combinedOpacity, 0.48 * glass.materialOpacity / glass.combinedOpacity,
                      0.56 * glass.materialOpacity / glass.combinedOpacity, glass.combinedOpacity)
            : Qt.rgba(0.07, 0.10, 0.13, 1)
        border.width: glass.active ? 0 : 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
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
            gradient.addColorStop(0, Qt.rgba(1, 1, 1, 0.35))
            gradient.addColorStop(1, Qt.rgba(1, 1, 1, 0.06))
            ctx.strokeStyle = gradient
            ctx.lineWidth = 1
            ctx.beginPath()
            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, r, r)
            ctx.stroke()
        }
    }
}
