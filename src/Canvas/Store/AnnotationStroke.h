#pragma once

#include <expected>
#include <optional>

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

    // {"id", "kind", "points": [[x, y], ...], "colorIndex", "text"?, "exportScale"?}
    QJsonObject toJson() const;
    static std::expected<AnnotationStroke, StoredJsonError> fromJson(const QJsonValue& value);
};

QString rawValue(AnnotationStroke::Kind kind);
// Exact stored words only.
std::optional<AnnotationStroke::Kind> annotationStrokeKindFromRawValue(const QString& text);

}  // namespace qm
