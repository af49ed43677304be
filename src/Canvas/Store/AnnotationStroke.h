#pragma once

#include <array>
#include <expected>
#include <optional>

#include <QColor>
#include <QJsonObject>
#include <QList>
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

    // {"id", "kind", "points": [[x, y], ...], "colorIndex", "text"?, "exportScale"?}
    QJsonObject toJson() const;
    static std::expected<AnnotationStroke, StoredJsonError> fromJson(const QJsonValue& value);
};

QString rawValue(AnnotationStroke::Kind kind);
// Exact stored words only.
std::optional<AnnotationStroke::Kind> annotationStrokeKindFromRawValue(const QString& text);

}  // namespace qm
