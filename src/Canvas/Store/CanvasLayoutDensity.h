#pragma once

#include <optional>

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

// Exact stored words only.
inline std::optional<CanvasLayoutDensity> canvasLayoutDensityFromRawValue(const QString& text) {
    for (const auto density :
         {CanvasLayoutDensity::compact, CanvasLayoutDensity::comfortable, CanvasLayoutDensity::spacious}) {
        if (rawValue(density) == text) return density;
    }
    return std::nullopt;
}

}  // namespace qm
