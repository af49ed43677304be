#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace qm {

// How the canvas arranges its cards. Declaration order is the order of every list of modes.
enum class CanvasLayoutMode { autoGrid, focusStack, twoColumns, sideBySide, stacked, manual };

// The stored word of each mode: its case name.
inline QString rawValue(CanvasLayoutMode mode) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid: return QStringLiteral("autoGrid");
    case CanvasLayoutMode::focusStack: return QStringLiteral("focusStack");
    case CanvasLayoutMode::twoColumns: return QStringLiteral("twoColumns");
    case CanvasLayoutMode::sideBySide: return QStringLiteral("sideBySide");
    case CanvasLayoutMode::stacked: return QStringLiteral("stacked");
    case CanvasLayoutMode::manual: return QStringLiteral("manual");
    }
    return QStringLiteral("autoGrid");
}

// The layout picker's label of each mode; it also opens the snap-back hint.
inline QString displayTitle(CanvasLayoutMode mode) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid: return QStringLiteral("Equal Grid");
    case CanvasLayoutMode::focusStack: return QStringLiteral("Focus + Stack");
    case CanvasLayoutMode::twoColumns: return QStringLiteral("Two Columns");
    case CanvasLayoutMode::sideBySide: return QStringLiteral("Side by Side");
    case CanvasLayoutMode::stacked: return QStringLiteral("Rows");
    case CanvasLayoutMode::manual: return QStringLiteral("Manual");
    }
    return QStringLiteral("Equal Grid");
}

inline QList<CanvasLayoutMode> allCanvasLayoutModes() {
    return {CanvasLayoutMode::autoGrid,   CanvasLayoutMode::focusStack, CanvasLayoutMode::twoColumns,
            CanvasLayoutMode::sideBySide, CanvasLayoutMode::stacked,    CanvasLayoutMode::manual};
}

// Exact stored words only.
inline std::optional<CanvasLayoutMode> canvasLayoutModeFromRawValue(const QString& text) {
    for (const CanvasLayoutMode mode : allCanvasLayoutModes()) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

}  // namespace qm
