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

}  // namespace qm::TerminalGridPolicy
