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

// The short name every view shows for the mode.
inline QString displayName(CanvasLayoutMode mode) {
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

// The hint's name for the mode: its display name.
inline QString displayTitle(CanvasLayoutMode mode) { return displayName(mode); }

// The symbol the toolbar's layout button shows for the mode.
inline QString symbolName(CanvasLayoutMode mode) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid: return QStringLiteral("square.grid.2x2");
    case CanvasLayoutMode::focusStack: return QStringLiteral("rectangle.leadinghalf.inset.filled");
    case CanvasLayoutMode::twoColumns: return QStringLiteral("rectangle.split.2x1");
    case CanvasLayoutMode::sideBySide: return QStringLiteral("rectangle.split.3x1");
    case CanvasLayoutMode::stacked: return QStringLiteral("rectangle.grid.1x2");
    case CanvasLayoutMode::manual: return QStringLiteral("rectangle.3.group");
    }
    return QStringLiteral("square.grid.2x2");
}

// One line describing the mode, without a full stop.
inline QString detail(CanvasLayoutMode mode) {
    switch (mode) {
    case CanvasLayoutMode::autoGrid: return QStringLiteral("Every agent the same size, balanced to the window");
    case CanvasLayoutMode::focusStack: return QStringLiteral("One large pane, the rest stacked beside it");
    case CanvasLayoutMode::twoColumns: return QStringLiteral("Two equal columns");
    case CanvasLayoutMode::sideBySide: return QStringLiteral("One readable row, fitted with the camera");
    case CanvasLayoutMode::stacked: return QStringLiteral("Full-width rows, one agent per row");
    case CanvasLayoutMode::manual: return QStringLiteral("You place and size every card yourself");
    }
    return {};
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
