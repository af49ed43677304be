#include "Canvas/Store/AnnotationStroke.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QRectF>

namespace qm {

const std::array<QColor, 5> AnnotationStroke::palette{
    QColor::fromRgbF(1.0f, 0.42f, 0.32f), QColor::fromRgbF(1.0f, 0.78f, 0.25f), QColor::fromRgbF(0.38f, 0.85f, 0.55f),
    QColor::fromRgbF(0.42f, 0.68f, 1.0f), QColor::fromRgbF(0.95f, 0.95f, 0.95f)};

int AnnotationStroke::paletteIndex(int index) { return std::clamp(index, 0, int(palette.size()) - 1); }

QPainterPath AnnotationStroke::linePath(const std::function<QPointF(QPointF)>& map, double arrowHead) const {
    QPainterPath path;
    if (kind == Kind::text || points.size() < 2) return path;
    const QPointF first = map(points.first());
    const QPointF last = map(points.last());
    switch (kind) {
    case Kind::rectangle: path.addRect(QRectF(first, last).normalized()); break;
    case Kind::arrow: {
        path.moveTo(first);
        path.lineTo(last);
        const double angle = std::atan2(last.y() - first.y(), last.x() - first.x());
        for (const double barb : {angle + arrowBarbAngle, angle - arrowBarbAngle}) {
            path.moveTo(last);
            path.lineTo(last + arrowHead * QPointF(std::cos(barb), std::sin(barb)));
        }
        break;
    }
    case Kind::freehand:
        path.moveTo(first);
        for (qsizetype i = 1; i < points.size(); ++i) path.lineTo(map(points[i]));
        break;
    case Kind::text: break;
    }
    return path;
}

QString rawValue(AnnotationStroke::Kind kind) {
    switch (kind) {
    case AnnotationStroke::Kind::rectangle: return QStringLiteral("rectangle");
    case AnnotationStroke::Kind::arrow: return QStringLiteral("arrow");
    case AnnotationStroke::Kind::freehand: return QStringLiteral("freehand");
    case AnnotationStroke::Kind::text: return QStringLiteral("text");
    }
    return QStringLiteral("freehand");
}

std::optional<AnnotationStroke::Kind> annotationStrokeKindFromRawValue(const QString& text) {
    using Kind = AnnotationStroke::Kind;
    for (const Kind kind : {Kind::rectangle, Kind::arrow, Kind::freehand, Kind::text}) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

QJsonObject AnnotationStroke::toJson() const {
    QJsonArray pointArray;
    for (const QPointF& point : points) pointArray.append(QJsonArray{point.x(), point.y()});
    QJsonObject object{
        {"id", StoredJson::uuidText(id)}, {"kind", rawValue(kind)}, {"points", pointArray}, {"colorIndex", colorIndex}};
    if (text) object.insert("text", *text);
    if (exportScale) object.insert("exportScale", *exportScale);
    return object;
}

std::expected<AnnotationStroke, StoredJsonError> AnnotationStroke::fromJson(const QJsonValue& value) {
    using Failure = std::unexpected<StoredJsonError>;
    if (!value.isObject()) return Failure(StoredJsonError{});
    const QJsonObject object = value.toObject();
    AnnotationStroke stroke;
    const auto id = StoredJson::uuid(object.value("id"));
    if (!id) return Failure(StoredJsonError{QStringLiteral("id")});
    stroke.id = *id;
    const auto kind = annotationStrokeKindFromRawValue(object.value("kind").toString());
    if (!object.value("kind").isString() || !kind) return Failure(StoredJsonError{QStringLiteral("kind")});
    stroke.kind = *kind;

    const QJsonValue pointsValue = object.value("points");
    if (!pointsValue.isArray()) return Failure(StoredJsonError{QStringLiteral("points")});
    const QJsonArray pointArray = pointsValue.toArray();
    for (qsizetype i = 0; i < pointArray.size(); ++i) {
        const QJsonArray pair = pointArray[i].toArray();
        if (!pointArray[i].isArray() || pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
            return Failure(StoredJsonError{QStringLiteral("points[%1]").arg(i)});
        stroke.points.append(QPointF(pair[0].toDouble(), pair[1].toDouble()));
    }

    // An integer only: 2.5 is no colour index.
    const QJsonValue color = object.value("colorIndex");
    const double colorNumber = color.toDouble();
    if (!color.isDouble() || colorNumber != std::trunc(colorNumber) || std::abs(colorNumber) > 1e9)
        return Failure(StoredJsonError{QStringLiteral("colorIndex")});
    stroke.colorIndex = static_cast<int>(colorNumber);

    const QJsonValue text = object.value("text");
    if (text.isString()) {
        stroke.text = text.toString();
    } else if (!text.isUndefined() && !text.isNull()) {
        return Failure(StoredJsonError{QStringLiteral("text")});
    }
    const QJsonValue scale = object.value("exportScale");
    if (scale.isDouble()) {
        stroke.exportScale = scale.toDouble();
    } else if (!scale.isUndefined() && !scale.isNull()) {
        return Failure(StoredJsonError{QStringLiteral("exportScale")});
    }
    return stroke;
}

}  // namespace qm
