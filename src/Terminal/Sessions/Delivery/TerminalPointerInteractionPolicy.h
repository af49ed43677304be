#pragma once

#include <optional>

#include <QByteArray>
#include <QHashFunctions>
#include <QList>

namespace qm {
struct TerminalInteractionSnapshot;
}

// Turns a click on an agent's composer into left/right caret moves.
namespace qm::TerminalPointerInteractionPolicy {

// A visible-screen cell; ordered by row, then column (reading order).
struct Cell {
    int row = 0;
    int column = 0;

    friend bool operator==(const Cell&, const Cell&) = default;
    friend auto operator<=>(const Cell&, const Cell&) = default;
};

inline size_t qHash(const Cell& cell, size_t seed = 0) noexcept { return qHashMulti(seed, cell.row, cell.column); }

// Signed count of single-cell moves to the right (negative: left) that bring the
// caret from `cursor` to `target`, counting only composer cells in reading order;
// none when the target's row holds no composer cell. `composerCells` may hold
// duplicates and come in any order.
std::optional<int> horizontalComposerMovement(Cell cursor, Cell target, const QList<Cell>& composerCells);

// The arrow keys that bring the caret of the composer `snapshot` shows to `target`, empty
// when it is there; none when the target's row holds no composer cell.
std::optional<QByteArray> composerCursorKeys(const TerminalInteractionSnapshot& snapshot, Cell target);

}  // namespace qm::TerminalPointerInteractionPolicy
