#include "UI/Canvas/CanvasDrawingPolicy.h"

#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRectF>
#include <QTransform>
#include <QUuid>

namespace qm::CanvasDrawingPolicy {

const std::array<ToolRow, 5> tools{{
    {AnnotationTool::move, "cursorarrow", "Pointer \u2014 interact with nodes", std::nullopt},
    {AnnotationTool::rectangle, "rectangle", "Draw rectangle", AnnotationStroke::Kind::rectangle},
    {AnnotationTool::arrow, "arrow.up.right", "Draw arrow", AnnotationStroke::Kind::arrow},
    {AnnotationTool::freehand, "scribble", "Draw freehand", AnnotationStroke::Kind::freehand},
    {AnnotationTool::text, "textformat", "Add text", AnnotationStroke::Kind::text},
}};

const ToolRow& toolRow(AnnotationTool tool) {
    for (const ToolRow& row : tools) {
        if (row.tool == tool) return row;
    }
    return tools.front();
}

QPointF toView(QPointF canvasPoint, const Camera& camera) {
    return {canvasPoint.x() * camera.scale + camera.offset.width(),
            canvasPoint.y() * camera.scale + camera.offset.height()};
}

QPointF toCanvas(QPointF viewPoint, const Camera& camera) {
    return {(viewPoint.x() - camera.offset.width()) / camera.scale,
            (viewPoint.y() - camera.offset.height()) / camera.scale};
}

QList<QPointF> draftAfterMove(AnnotationTool tool, QList<QPointF> draft, QPointF start, QPointF current) {
    switch (tool) {
    case AnnotationTool::move:
    case AnnotationTool::text: return draft;
    case AnnotationTool::freehand: draft.append(current); return draft;
    case AnnotationTool::rectangle:
    case AnnotationTool::arrow:
        if (draft.isEmpty()) return {start, current};
        draft.last() = current;
        return draft;
    }
    return draft;
}

std::optional<AnnotationStroke> strokeOnRelease(AnnotationTool tool, const QList<QPointF>& draft, int colorIndex) {
    const std::optional<AnnotationStroke::Kind> kind = toolRow(tool).kind;
    if (!kind || *kind == AnnotationStroke::Kind::text || draft.size() < 2) return std::nullopt;
    if (tool != AnnotationTool::freehand && QLineF(draft.first(), draft.last()).length() <= minimumShapeExtent)
        return std::nullopt;
    return AnnotationStroke{QUuid::createUuid(), *kind, draft, colorIndex, std::nullopt, std::nullopt};
}

std::optional<QString> committedText(const QString& typed) {
    // QString::trimmed takes every Unicode space and line break from both ends.
    QString text = typed.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QPainterPath strokePath(const AnnotationStroke& stroke, const Camera& camera) {
    return stroke.linePath([&camera](QPointF p) { return toView(p, camera); }, arrowHeadLength * camera.scale);
}

PreparedStroke prepare(AnnotationStroke stroke) {
    PreparedStroke prepared{std::move(stroke), {}, {}};
    const AnnotationStroke& drawn = prepared.stroke;
    if (drawn.points.isEmpty()) return prepared;
    if (drawn.kind == AnnotationStroke::Kind::text) {
        if (!drawn.text) return prepared;
        const QFontMetricsF metrics(textFont());
        prepared.bounds =
            QRectF(drawn.points.first(), QSizeF(metrics.horizontalAdvance(*drawn.text), metrics.height()));
        return prepared;
    }
    const QPainterPath line = strokePath(drawn, Camera{});
    if (line.isEmpty()) return prepared;
    QPainterPathStroker stroker;
    stroker.setWidth(lineWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    // Filled with the winding rule, as the stroker's pieces overlap. (Simplified, it would
    // fill faster, but QPainterPath::simplified flattens the round caps into octagons.)
    prepared.outline = stroker.createStroke(line);
    prepared.bounds = prepared.outline.boundingRect();
    return prepared;
}

QFont textFont() {
    QFont font;
    font.setPixelSize(int(textSize));
    font.setWeight(QFont::DemiBold);
    return font;
}

QTransform canvasToView(const Camera& camera) {
    return QTransform(camera.scale, 0, 0, camera.scale, camera.offset.width(), camera.offset.height());
}

void paintInCanvasUnits(QPainter& painter, const PreparedStroke& prepared) {
    if (prepared.bounds.isEmpty()) return;
    const QColor colour = AnnotationStroke::paletteColor(prepared.stroke.colorIndex);
    if (prepared.stroke.kind == AnnotationStroke::Kind::text) {
        // Set at its canvas size and scaled with the rest: a font's pixel size is whole,
        // the zoom is not.
        const QFont font = textFont();
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(prepared.stroke.points.first() + QPointF(0, QFontMetricsF(font).ascent()),
                         *prepared.stroke.text);
        painter.setPen(Qt::NoPen);
    } else {
        painter.setBrush(colour);
        painter.drawPath(prepared.outline);
    }
}

void paint(QPainter& painter, const PreparedStroke& prepared, const Camera& camera, const std::optional<QRectF>& view) {
    const QTransform toView = canvasToView(camera);
    if (view && !toView.mapRect(prepared.bounds).intersects(*view)) return;
    painter.save();
    painter.setTransform(toView, true);
    painter.setPen(Qt::NoPen);
    paintInCanvasUnits(painter, prepared);
    painter.restore();
}

}  // namespace qm::CanvasDrawingPolicy
