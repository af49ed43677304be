#include "Canvas/Store/CanvasBoundsPolicy.h"

#include <algorithm>
#include <cmath>

#include "Canvas/Store/CanvasArrangementPolicy.h"

namespace qm::CanvasBoundsPolicy {
namespace {

double bounded(double value, double minimum, double maximum, double otherwise) {
    if (std::isnan(value)) return otherwise;
    return std::clamp(value, minimum, maximum);
}

QList<AnnotationStroke> strokes(QList<AnnotationStroke> values) {
    for (AnnotationStroke& each : values) each = stroke(std::move(each));
    return values;
}

}  // namespace

double coordinate(double value) { return bounded(value, -maximumCoordinate, maximumCoordinate, 0); }

QPointF point(QPointF value) { return {coordinate(value.x()), coordinate(value.y())}; }

QSizeF cardSize(QSizeF value, QSizeF minimum) {
    return {bounded(value.width(), minimum.width(), maximumCardExtent, minimum.width()),
            bounded(value.height(), minimum.height(), maximumCardExtent, minimum.height())};
}

double scale(double value) {
    return bounded(value, CanvasArrangementPolicy::minimumZoomScale, CanvasArrangementPolicy::maximumZoomScale, 1);
}

QSizeF cameraOffset(QSizeF offset, double scale) {
    // The canvas point at the view's corner is -offset / scale.
    const double limit = maximumCoordinate * scale;
    return {bounded(offset.width(), -limit, limit, 0), bounded(offset.height(), -limit, limit, 0)};
}

AnnotationStroke stroke(AnnotationStroke value) {
    for (QPointF& each : value.points) each = point(each);
    return value;
}

CanvasStoredLayout storedLayout(CanvasStoredLayout layout) {
    for (CanvasStoredNode& node : layout.nodes) {
        const QPointF position = point({node.x, node.y});
        // A thumbnail may be smaller than other cards; a chat's taller minimum is the
        // view's to apply, as it is for a card that turns into one.
        const QSizeF size = cardSize({node.width, node.height},
                                     CanvasArrangementPolicy::minimumCardSize(node.imagePresentation, false));
        node.x = position.x();
        node.y = position.y();
        node.width = size.width();
        node.height = size.height();
        if (node.imageStrokes) node.imageStrokes = strokes(std::move(*node.imageStrokes));
    }
    layout.scale = scale(layout.scale);
    const QSizeF offset = cameraOffset({layout.offsetX, layout.offsetY}, layout.scale);
    layout.offsetX = offset.width();
    layout.offsetY = offset.height();
    layout.strokes = strokes(std::move(layout.strokes));
    return layout;
}

}  // namespace qm::CanvasBoundsPolicy
