#include "Canvas/Store/CanvasLayoutMode.h"

namespace qm {

QString rawValue(CanvasLayoutMode mode) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid: return QStringLiteral("autoGrid");
    case CanvasLayoutMode::focusStack: return QStringLiteral("focusStack");
    case CanvasLayoutMode::twoColumns: return QStringLiteral("twoColumns");
    case CanvasLayoutMode::sideBySide: return QStringLiteral("sideBySide");
    case CanvasLayoutMode::stacked: return QStringLiteral("stacked");
    case CanvasLayoutMode::manual: return QStringLiteral("manual");
    }
    return {};
}

QString displayTitle(CanvasLayoutMode mode) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid: return QStringLiteral("Equal Grid");
    case CanvasLayoutMode::focusStack: return QStringLiteral("Focus + Stack");
    case CanvasLayoutMode::twoColumns: return QStringLiteral("Two Columns");
    case CanvasLayoutMode::sideBySide: return QStringLiteral("Side by Side");
    case CanvasLayoutMode::stacked: return QStringLiteral("Rows");
    case CanvasLayoutMode::manual: return QStringLiteral("Manual");
    }
    return {};
}

std::optional<CanvasLayoutMode> canvasLayoutModeFromRawValue(const QString& text) {
    for (CanvasLayoutMode mode : allCanvasLayoutModes) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

QString rawValue(CanvasLayoutDensity density) {
    switch (density) {
    case CanvasLayoutDensity::compact: return QStringLiteral("compact");
    case CanvasLayoutDensity::comfortable: return QStringLiteral("comfortable");
    case CanvasLayoutDensity::spacious: return QStringLiteral("spacious");
    }
    return {};
}

QString displayName(CanvasLayoutDensity density) {
    QString name = rawValue(density);
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

double inset(CanvasLayoutDensity density) {
    switch (density) {
    case CanvasLayoutDensity::compact: return 10;
    case CanvasLayoutDensity::comfortable: return 18;
    case CanvasLayoutDensity::spacious: return 28;
    }
    return 18;
}

std::optional<CanvasLayoutDensity> canvasLayoutDensityFromRawValue(const QString& text) {
    for (CanvasLayoutDensity density : allCanvasLayoutDensities) {
        if (rawValue(density) == text) return density;
    }
    return std::nullopt;
}

}  // namespace qm
