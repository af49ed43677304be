#pragma once

#include <array>
#include <optional>

#include <QString>

namespace qm {

// How the canvas arranges its cards. Declaration order is the order of every list of modes.
// Stored and shown by raw value, which equals the case name.
enum class CanvasLayoutMode { autoGrid, focusStack, twoColumns, sideBySide, stacked, manual };

// How much margin tiling leaves around the content rectangle.
enum class CanvasLayoutDensity { compact, comfortable, spacious };

inline constexpr std::array<CanvasLayoutMode, 6> allCanvasLayoutModes{
    CanvasLayoutMode::autoGrid,   CanvasLayoutMode::focusStack, CanvasLayoutMode::twoColumns,
    CanvasLayoutMode::sideBySide, CanvasLayoutMode::stacked,    CanvasLayoutMode::manual};

inline constexpr std::array<CanvasLayoutDensity, 3> allCanvasLayoutDensities{
    CanvasLayoutDensity::compact, CanvasLayoutDensity::comfortable, CanvasLayoutDensity::spacious};

QString rawValue(CanvasLayoutMode mode);
// The layout picker's label ("Equal Grid", "Focus + Stack", ...); also opens the snap-back hint.
QString displayTitle(CanvasLayoutMode mode);
// Exact, case-sensitive raw values only; tool words such as "auto_grid" are mapped elsewhere.
std::optional<CanvasLayoutMode> canvasLayoutModeFromRawValue(const QString& text);

QString rawValue(CanvasLayoutDensity density);
// The raw value with its first letter upper-cased.
QString displayName(CanvasLayoutDensity density);
// Points added to the content rectangle's margins.
double inset(CanvasLayoutDensity density);
std::optional<CanvasLayoutDensity> canvasLayoutDensityFromRawValue(const QString& text);

}  // namespace qm
