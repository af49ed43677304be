#include "UI/Terminal/TerminalGridPolicy.h"

#include <algorithm>
#include <cmath>

namespace qm::TerminalGridPolicy {

QPointF origin() { return {horizontalInset, verticalInset}; }

QSizeF innerSize(QSizeF itemSize) {
    return {std::max(0.0, itemSize.width() - 2 * horizontalInset),
            std::max(0.0, itemSize.height() - 2 * verticalInset)};
}

QSize gridSize(QSizeF itemSize, double cellWidth, double cellHeight) {
    const QSizeF inner = innerSize(itemSize);
    const int columns = cellWidth > 0 ? int(std::floor(inner.width() / cellWidth)) : 0;
    const int rows = cellHeight > 0 ? int(std::floor(inner.height() / cellHeight)) : 0;
    return {std::max(minimumColumns, columns), std::max(1, rows)};
}

std::optional<std::pair<int, int>> cellAt(QPointF point, double cellWidth, double cellHeight, int rows, int columns) {
    if (rows <= 0 || columns <= 0 || !(cellWidth > 0) || !(cellHeight > 0)) return std::nullopt;
    const QPointF inGrid = point - origin();
    return std::pair(std::clamp(int(std::floor(inGrid.y() / cellHeight)), 0, rows - 1),
                     std::clamp(int(std::floor(inGrid.x() / cellWidth)), 0, columns - 1));
}

}  // namespace qm::TerminalGridPolicy
