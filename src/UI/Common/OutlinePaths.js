.pragma library

// A rounded rectangle in SVG path syntax, for Qt Quick Shapes: drawn as geometry, so a
// panel's outline costs no image of its own. The radius is held to half the shorter side;
// a radius of zero gives square corners.
function roundedRect(x, y, width, height, radius) {
    const w = Math.max(0, width), h = Math.max(0, height)
    const r = Math.max(0, Math.min(radius, w / 2, h / 2))
    const corner = (toX, toY) => r > 0 ? " A " + r + " " + r + " 0 0 1 " + toX + " " + toY : ""
    return "M " + (x + r) + " " + y
         + " H " + (x + w - r) + corner(x + w, y + r)
         + " V " + (y + h - r) + corner(x + w - r, y + h)
         + " H " + (x + r) + corner(x, y + h - r)
         + " V " + (y + r) + corner(x + r, y)
         + " Z"
}
