#pragma once

#include <array>
#include <optional>

#include <QFont>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/AnnotationTool.h"

class QPainter;

// Drawing over the whole canvas: the palette's tools, the rules that turn a drag into a
// stroke, and how a stroke is drawn on screen. Strokes are in canvas coordinates; the
// view shows canvas point c at c × scale + offset. Pure (painting only into the painter
// it is given); any thread.
namespace qm::CanvasDrawingPolicy {

// Line width, arrow head length and text size in canvas units: on screen they grow and
// shrink with the zoom.
inline constexpr double lineWidth = 2.5;
inline constexpr double arrowHeadLength = 12;
inline constexpr double textSize = 16;
// A rectangle or arrow whose ends lie no further apart than this (canvas units) is a slip.
inline constexpr double minimumShapeExtent = 4;

// One tool of the palette, top to bottom.
struct ToolRow {
    AnnotationTool tool;
    const char* symbol;
    const char* help;
    // None for the pointer, which draws nothing.
    std::optional<AnnotationStroke::Kind> kind;
};
extern const std::array<ToolRow, 5> tools;
const ToolRow& toolRow(AnnotationTool tool);

struct Camera {
    double scale = 1;
    QSizeF offset{0, 0};
};
QPointF toView(QPointF canvasPoint, const Camera& camera);
QPointF toCanvas(QPointF viewPoint, const Camera& camera);

// The stroke in progress after the pointer moved to `current` (canvas points, as is
// `start`, where the drag began): a freehand line gains the point, a rectangle or arrow
// holds the start and the current point; the text tool and the pointer draw nothing.
QList<QPointF> draftAfterMove(AnnotationTool tool, QList<QPointF> draft, QPointF start, QPointF current);
// The stroke the drag leaves when the pointer is released, with a new id; none for a slip,
// for the text tool and for the pointer.
std::optional<AnnotationStroke> strokeOnRelease(AnnotationTool tool, const QList<QPointF>& draft, int colorIndex);
// The text a text field saves: trimmed of white space and line breaks; none when nothing is left.
std::optional<QString> committedText(const QString& typed);

// A rectangle, arrow or freehand stroke's line in view points; empty for a text and for
// a stroke with fewer than two points.
QPainterPath strokePath(const AnnotationStroke& stroke, const Camera& camera);

// A stroke made ready to draw at any zoom. Line width, caps and arrow head are canvas
// units, so the area a line covers is the same shape at every zoom, only scaled: it is
// worked out once, in canvas units, and each redraw only scales and fills it.
struct PreparedStroke {
    AnnotationStroke stroke;
    // The area the line covers in canvas units, to fill with the winding rule; empty for a text.
    QPainterPath outline;
    // What the stroke covers in canvas units, its text included; empty when it draws nothing.
    QRectF bounds;
};
PreparedStroke prepare(AnnotationStroke stroke);
// The font of texts drawn on the canvas, at their canvas size.
QFont textFont();

// Draws the stroke as it shows on screen, in its palette colour (an index out of range
// takes the nearest end); nothing when it lies wholly outside `view` (view points; none
// draws it wherever it lies). The painter is left as it was given.
void paint(QPainter& painter, const PreparedStroke& prepared, const Camera& camera,
           const std::optional<QRectF>& view = std::nullopt);
// The painter's map from canvas units to view points under the camera.
QTransform canvasToView(const Camera& camera);
// Draws the stroke with a painter that already maps canvas units to the view and has no
// pen; leaves the painter's brush, and for a text its font, set to the stroke's.
void paintInCanvasUnits(QPainter& painter, const PreparedStroke& prepared);

}  // namespace qm::CanvasDrawingPolicy
