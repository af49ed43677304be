#include "UI/Canvas/CanvasDrawingPolicy.h"

#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRectF>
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
    QPainterPath path;
    if (stroke.kind == AnnotationStroke::Kind::text || stroke.points.size() < 2) return path;
    const QPointF first = toView(stroke.points.first(), camera);
    const QPointF last = toView(stroke.points.last(), camera);
    switch (stroke.kind) {
    case AnnotationStroke::Kind::rectangle: path.addRect(QRectF(first, last).normalized()); break;
    case AnnotationStroke::Kind::arrow: {
        path.moveTo(first);
        path.lineTo(last);
        const double angle = std::atan2(last.y() - first.y(), last.x() - first.x());
        const double head = arrowHeadLength * camera.scale;
        for (const double barb : {angle + arrowBarbAngle, angle - arrowBarbAngle}) {
            path.moveTo(last);
            path.lineTo(last + head * QPointF(std::cos(barb), std::sin(barb)));
        }
        break;
    }
    case AnnotationStroke::Kind::freehand:
        path.moveTo(first);
        for (qsizetype i = 1; i < stroke.points.size(); ++i) path.lineTo(toView(stroke.points[i], camera));
        break;
    case AnnotationStroke::Kind::text: break;
    }
    return path;
}

void paint(QPainter& painter, const AnnotationStroke& stroke, const Camera& camera) {
    if (stroke.points.isEmpty()) return;
    const QColor colour = AnnotationStroke::paletteColor(stroke.colorIndex);
    painter.save();
    if (stroke.kind == AnnotationStroke::Kind::text) {
        if (stroke.text) {
            // A font's pixel size is whole: the text is set at its canvas size and the
            // painter scaled, so it keeps its exact size at every zoom.
            QFont font = painter.font();
            font.setPixelSize(int(textSize));
            font.setWeight(QFont::DemiBold);
            painter.setFont(font);
            painter.setPen(colour);
            painter.translate(toView(stroke.points.first(), camera));
            painter.scale(camera.scale, camera.scale);
            painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), *stroke.text);
        }
    } else {
        QPen pen(colour, lineWidth * camera.scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(strokePath(stroke, camera));
    }
    painter.restore();
}

}  // namespace qm::CanvasDrawingPolicy
