#include "Terminal/Sessions/Delivery/TerminalPointerInteractionPolicy.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <vector>

#include "Terminal/Sessions/Reading/TerminalInteractionSnapshot.h"

namespace qm::TerminalPointerInteractionPolicy {

std::optional<int> horizontalComposerMovement(Cell cursor, Cell target, const QList<Cell>& composerCells) {
    std::vector<Cell> cells(composerCells.begin(), composerCells.end());
    std::ranges::sort(cells);
    const auto [dupFirst, dupLast] = std::ranges::unique(cells);
    cells.erase(dupFirst, dupLast);

    const auto indexOf = [&](auto it) { return static_cast<int>(std::distance(cells.begin(), it)); };

    // First cell at or after the target; a click off the cells snaps to its row's ends.
    const auto atOrAfter = std::ranges::lower_bound(cells, target);
    int targetIndex = 0;
    if (atOrAfter != cells.end() && *atOrAfter == target) {
        targetIndex = indexOf(atOrAfter);
    } else {
        const auto rowFirst = std::ranges::lower_bound(cells, Cell{target.row, std::numeric_limits<int>::min()});
        if (rowFirst == cells.end() || rowFirst->row != target.row) return std::nullopt;
        if (rowFirst->column < target.column) {
            const auto rowEnd = std::ranges::upper_bound(cells, Cell{target.row, std::numeric_limits<int>::max()});
            targetIndex = indexOf(rowEnd);
        } else {
            targetIndex = indexOf(rowFirst);
        }
    }

    const int cursorIndex = indexOf(std::ranges::lower_bound(cells, cursor));
    return targetIndex - cursorIndex;
}

std::optional<QByteArray> composerCursorKeys(const TerminalInteractionSnapshot& snapshot, Cell target) {
    QList<Cell> composerCells;
    for (const TerminalComposerCellSpan& span : snapshot.composerSpans) {
        for (int cell = span.columns.lower; cell < span.columns.upper; ++cell) composerCells.append({span.row, cell});
    }
    const std::optional<int> movement =
        horizontalComposerMovement({snapshot.cursorRow, snapshot.cursorColumn}, target, composerCells);
    if (!movement) return std::nullopt;
    // More presses than any composer holds cells would only flood the agent.
    constexpr int maximumKeys = 4096;
    const QByteArray key = *movement > 0 ? QByteArrayLiteral("\x1b[C") : QByteArrayLiteral("\x1b[D");
    return key.repeated(std::min(std::abs(*movement), maximumKeys));
}

}  // namespace qm::TerminalPointerInteractionPolicy
