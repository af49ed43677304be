#pragma once

#include <optional>
#include <utility>

#include <QPointF>
#include <QSize>
#include <QSizeF>

namespace qm::TerminalGridPolicy {

// The blank border between a terminal's cells and the edges of its item, in
// device-independent pixels: the same on the left and the right, and the same
// above and below. It keeps the text off the card's border and out of its
// rounded corners.
inline constexpr double horizontalInset = 8;
inline constexpr double verticalInset = 4;

// Fewest columns a terminal keeps, however narrow its item.
inline constexpr int minimumColumns = 2;

// Where the top-left cell starts in the item.
QPointF origin();
// The room the cells have in an item of `itemSize`: the item less its insets, never negative.
QSizeF innerSize(QSizeF itemSize);
// The columns (width) and rows (height) of whole cells that fit in the inner size,
// at least minimumColumns × 1.
QSize gridSize(QSizeF itemSize, double cellWidth, double cellHeight);
// The (row, column) of the cell under a point of the item, clamped to a grid of
// `rows` × `columns` (a point in the inset belongs to the cell next to it); none
// when the grid is empty.
std::optional<std::pair<int, int>> cellAt(QPointF point, double cellWidth, double cellHeight, int rows, int columns);

}  // namespace qm::TerminalGridPolicy
