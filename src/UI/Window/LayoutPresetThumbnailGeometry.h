#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

#include "Canvas/Store/CanvasLayoutMode.h"

namespace qm::LayoutPresetThumbnailGeometry {

// The miniature cards of a layout mode inside a thumbnail of `size`, inset 7 points,
// `gap` apart, in drawing order. A thumbnail too small for its insets and gaps gives
// empty rectangles rather than negative ones.
QList<QRectF> frames(CanvasLayoutMode mode, QSizeF size, double gap);

}  // namespace qm::LayoutPresetThumbnailGeometry
