#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace qm {

// How tightly tiling packs the cards.
enum class CanvasLayoutDensity { compact, comfortable, spacious };

inline QString rawValue(CanvasLayoutDensity density) {
    switch (density) {
    case CanvasLayoutDensity::compact: return QStringLiteral("compact");
    case CanvasLayoutDensity::comfortable: return QStringLiteral("comfortable");
    case CanvasLayoutDensity::spacious: return QStringLiteral("spacious");
    }
    return QStringLiteral("comfortable");
}

// The raw value with its first letter upper-cased: "Compact", "Comfortable", "Spacious".
inline QString displayName(CanvasLayoutDensity density) {
    QString name = rawValue(density);
    name[0] = name[0].toUpper();
    return name;
}

// Points the density adds to the content rectangle's margins.
inline double inset(CanvasLayoutDensity density) {
    switch (density) {
    case CanvasLayoutDensity::compact: return 10;
    case CanvasLayoutDensity::comfortable: return 18;
    case CanvasLayoutDensity::spacious: return 28;
    }
    return 18;
}

inline QList<CanvasLayoutDensity> allCanvasLayoutDensities() {
    return {CanvasLayoutDensity::compact, CanvasLayoutDensity::comfortable, CanvasLayoutDensity::spacious};
}

// Exact stored words only.
inline std::optional<CanvasLayoutDensity> canvasLayoutDensityFromRawValue(const QString& text) {
    for (const auto density :
         {CanvasLayoutDensity::compact, CanvasLayoutDensity::comfortable, CanvasLayoutDensity::spacious}) {
        if (rawValue(density) == text) return density;
    }
    return std::nullopt;
}

}  // namespace qm
