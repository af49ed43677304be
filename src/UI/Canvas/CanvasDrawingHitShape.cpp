#include "UI/Canvas/CanvasDrawingHitShape.h"

namespace qm {
namespace {

// A rectangle holds the points of its left and top edges, not those of its right and
// bottom ones, so rectangles that share an edge never both hold a point on it.
bool holds(const QRectF& rect, QPointF point) {
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

}  // namespace

QPainterPath CanvasDrawingHitShape::path(const QRectF& rect) const {
    QPainterPath shape;
    shape.setFillRule(Qt::OddEvenFill);
    shape.addRect(rect);
    for (const QRectF& exclusion : exclusions) {
        const QRectF part = exclusion.normalized() & rect;
        if (!part.isEmpty()) shape.addRect(part);
    }
    return shape;
}

bool CanvasDrawingHitShape::contains(QPointF point, const QRectF& rect) const {
    if (!holds(rect, point)) return false;
    bool inside = true;
    for (const QRectF& exclusion : exclusions) {
        const QRectF part = exclusion.normalized() & rect;
        if (!part.isEmpty() && holds(part, point)) inside = !inside;
    }
    return inside;
}

}  // namespace qm
