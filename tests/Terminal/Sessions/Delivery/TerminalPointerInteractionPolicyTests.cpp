#include <optional>

#include <QList>
#include <QSet>

#include <gtest/gtest.h>

#include "Terminal/Sessions/Delivery/TerminalPointerInteractionPolicy.h"

namespace qm::terminalpointerinteractionpolicytests {
namespace {

using TerminalPointerInteractionPolicy::Cell;
using TerminalPointerInteractionPolicy::horizontalComposerMovement;

QList<Cell> rowCells(int row, int firstColumn, int lastColumn) {
    QList<Cell> cells;
    for (int column = firstColumn; column <= lastColumn; ++column) cells.append({row, column});
    return cells;
}

TEST(TerminalPointerInteractionPolicy, MovementAcrossComposerCells) {
    const QList<Cell> oneRow = rowCells(3, 2, 9);
    // Row 3 columns 2..4 and 8..9, leaving a gap at 5..7.
    const QList<Cell> gapped = rowCells(3, 2, 4) + rowCells(3, 8, 9);
    // A draft wrapped over rows 4 (columns 2..79) and 5 (columns 0..10).
    const QList<Cell> twoRows = rowCells(4, 2, 79) + rowCells(5, 0, 10);

    const struct {
        const char* name;
        QList<Cell> cells;
        Cell cursor;
        Cell target;
        std::optional<int> expected;
    } cases[] = {
        {"click inside a one-row draft, cursor after it", oneRow, {3, 10}, {3, 4}, -6},
        {"click on the cursor cell", oneRow, {3, 6}, {3, 6}, 0},
        {"click rightwards within the draft", oneRow, {3, 2}, {3, 9}, 7},
        {"click on a row without composer cells", oneRow, {3, 10}, {7, 4}, std::nullopt},
        {"click on the row above", oneRow, {3, 10}, {2, 4}, std::nullopt},
        {"click right of the row's last cell goes to its end", oneRow, {3, 2}, {3, 40}, 8},
        {"click left of the row's first cell goes to its start", oneRow, {3, 10}, {3, 0}, -8},
        {"click on the row's first cell itself", oneRow, {3, 10}, {3, 2}, -8},
        {"click in a gap goes after the row's last cell", gapped, {3, 2}, {3, 6}, 5},
        {"end of second row to third cell of the first", twoRows, {5, 11}, {4, 4}, -87},
        {"start of first row to second row's end", twoRows, {4, 2}, {5, 60}, 89},
        {"cursor on no composer row, before every cell", twoRows, {0, 0}, {5, 0}, 78},
        {"cursor after every cell counts all of them", twoRows, {20, 0}, {4, 2}, -89},
        {"no composer cells at all", {}, {0, 0}, {0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(horizontalComposerMovement(c.cursor, c.target, c.cells), c.expected) << c.name;
    }
}

TEST(TerminalPointerInteractionPolicy, DuplicatesAndOrderDoNotMatter) {
    const QList<Cell> ordered = rowCells(4, 2, 79) + rowCells(5, 0, 10);
    QList<Cell> shuffled;
    for (auto it = ordered.crbegin(); it != ordered.crend(); ++it) shuffled.append(*it);
    shuffled += rowCells(5, 0, 10) + rowCells(4, 30, 35);

    for (const Cell target : {Cell{4, 4}, Cell{4, 0}, Cell{5, 50}, Cell{5, 3}, Cell{6, 0}}) {
        EXPECT_EQ(horizontalComposerMovement({5, 11}, target, shuffled),
                  horizontalComposerMovement({5, 11}, target, ordered))
            << target.row << "," << target.column;
    }
}

TEST(TerminalPointerInteractionPolicy, CellsOrderAndHashByBothFields) {
    EXPECT_LT((Cell{1, 50}), (Cell{2, 0}));
    EXPECT_LT((Cell{2, 0}), (Cell{2, 1}));
    const QSet<Cell> set{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(Cell{2, 1}));
}

}  // namespace
}  // namespace qm::terminalpointerinteractionpolicytests
