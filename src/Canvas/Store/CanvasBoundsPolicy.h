#pragma once

#include <QPointF>
#include <QSizeF>

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/CanvasStoredLayout.h"

// The range canvas geometry is held in. A canvas file may carry any finite number
// (damaged, or written by hand), and a sum or product of numbers near the largest
// double overflows to infinity, which no canvas file can hold: every stored and
// computed position, size and camera is brought back into these bounds when read
// and after each operation. Pure; any thread.
namespace qm::CanvasBoundsPolicy {

// Far beyond any canvas a user lays out (ten thousand cards in a row stay inside),
// and far enough from overflow that sums, products and quotients stay finite.
inline constexpr double maximumCoordinate = 10'000'000;
// Neither side of a card is ever larger: a terminal's grid, and the texture a card
// is drawn into, grow with it, and 8192 is a common limit of graphics hardware.
inline constexpr double maximumCardExtent = 8192;

// Within ±maximumCoordinate; a value that is not a number becomes 0.
double coordinate(double value);
QPointF point(QPointF value);
// Each side within `minimum`...maximumCardExtent; a side that is not a number becomes `minimum`.
QSizeF cardSize(QSizeF value, QSizeF minimum = {1, 1});
// Within the camera's zoom range (CanvasArrangementPolicy); not a number becomes 1.
double scale(double value);
// The offset of a camera at `scale` (already bounded) such that the canvas point at the
// view's top-left corner lies within ±maximumCoordinate.
QSizeF cameraOffset(QSizeF offset, double scale);
// The stroke with every point within bounds.
AnnotationStroke stroke(AnnotationStroke value);

// A decoded layout with every position, card size (at least the smallest frame of its
// kind of card), stroke point and the camera within bounds.
CanvasStoredLayout storedLayout(CanvasStoredLayout layout);

}  // namespace qm::CanvasBoundsPolicy
