#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace qm {

// Where the drawing layer takes the mouse: its whole rectangle with holes where the
// exclusions (the tool bars of expanded image cards) lie, by the even-odd rule, so a
// click on such a tool bar reaches the tool bar. Exclusions that overlap each other
// cancel out where they overlap. View coordinates. Any thread.
struct CanvasDrawingHitShape {
    QList<QRectF> exclusions;

    // The rectangle and each exclusion's non-empty part inside it, to be filled even-odd.
    QPainterPath path(const QRectF& rect) const;
    // The point lies in the even-odd fill of `path(rect)`.
    bool contains(QPointF point, const QRectF& rect) const;
};

}  // namespace qm
