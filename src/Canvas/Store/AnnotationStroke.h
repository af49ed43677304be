#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QUuid>

#include "Foundation/Json/StoredJson.h"

namespace qm {

// One annotation drawn over an image card or over the whole canvas. Points are in
// the coordinates of what it is drawn on; the colour is an index into the palette.
struct AnnotationStroke {
    enum class Kind { rectangle, arrow, freehand, text };

    QUuid id;
    Kind kind = Kind::freehand;
    QList<QPointF> points;
    int colorIndex = 0;
    std::optional<QString> text;
    std::optional<double> exportScale;

    bool operator==(const AnnotationStroke&) const = default;

    // The colours a colorIndex names, in order (sRGB, opaque).
    static const std::array<QColor, 5> palette;
    // `index` held within the palette: an index out of range takes the nearest end.
    static int paletteIndex(int index);
    static QColor paletteColor(int index) { return palette[std::size_t(paletteIndex(index))]; }

    // Each barb of an arrow head leaves the shaft at 0.82π from its direction.
    static constexpr double arrowBarbAngle = 2.57610597594363;
    // The lines to stroke: a rectangle spanned by the first and last points, an arrow from
    // the first to the last with barbs `arrowHead` long, or a freehand line through every
    // point, each point put through `map` first (`arrowHead` is in mapped units). Empty
    // for a text and for a stroke with fewer than two points.
    QPainterPath linePath(const std::function<QPointF(QPointF)>& map, double arrowHead) const;

    // {"id", "kind", "points": [[x, y], ...], "colorIndex", "text"?, "exportScale"?}
    QJsonObject toJson() const;
    static std::expected<AnnotationStroke, StoredJsonError> fromJson(const QJsonValue& value);
};

QString rawValue(AnnotationStroke::Kind kind);
// Exact stored words only.
std::optional<AnnotationStroke::Kind> annotationStrokeKindFromRawValue(const QString& text);

}  // namespace qm
