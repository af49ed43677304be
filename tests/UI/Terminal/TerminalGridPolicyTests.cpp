#include <gtest/gtest.h>

#include "UI/Terminal/TerminalGridPolicy.h"

namespace qm {
namespace {

// The cells sit inside an inset that is the same on both sides, and as many of them
// as fit there: none crosses the far inset, and one more would.
TEST(TerminalGridPolicy, WholeCellsFitInsideAnEqualInset) {
    const double left = TerminalGridPolicy::origin().x();
    const double top = TerminalGridPolicy::origin().y();
    EXPECT_GT(left, 0);
    EXPECT_GT(top, 0);
    const struct {
        QSizeF item;
        double cellWidth;
        double cellHeight;
    } cases[] = {
        {{800, 480}, 8, 16},     {{801, 497}, 8, 16},  {{816, 488}, 8, 16},
        {{823.5, 479.9}, 8, 17}, {{1348, 686}, 7, 15}, {{160, 96}, 8, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.item.width() << "x" << c.item.height() << " in cells of " << c.cellWidth
                                          << "x" << c.cellHeight);
        const QSize grid = TerminalGridPolicy::gridSize(c.item, c.cellWidth, c.cellHeight);
        const double right = left + grid.width() * c.cellWidth;
        const double bottom = top + grid.height() * c.cellHeight;
        EXPECT_LE(right, c.item.width() - left);
        EXPECT_GT(right + c.cellWidth, c.item.width() - left);
        EXPECT_LE(bottom, c.item.height() - top);
        EXPECT_GT(bottom + c.cellHeight, c.item.height() - top);
        EXPECT_EQ(TerminalGridPolicy::innerSize(c.item), QSizeF(c.item.width() - 2 * left, c.item.height() - 2 * top));
    }
}

TEST(TerminalGridPolicy, ATinyItemKeepsTheSmallestGrid) {
    EXPECT_EQ(TerminalGridPolicy::gridSize(QSizeF(4, 3), 8, 16), QSize(TerminalGridPolicy::minimumColumns, 1));
    EXPECT_EQ(TerminalGridPolicy::innerSize(QSizeF(4, 3)), QSizeF(0, 0));
}

// A point finds the cell under it, the inset counting for the cell next to it and a
// point past the grid for its last row or column; an empty grid has no cell.
TEST(TerminalGridPolicy, APointFindsItsCellClampedToTheGrid) {
    const QPointF origin = TerminalGridPolicy::origin();
    const struct {
        QPointF point;
        int rows;
        int columns;
        std::optional<std::pair<int, int>> cell;
    } cases[] = {
        {origin + QPointF(0.5, 0.5), 24, 80, std::pair(0, 0)},
        {origin + QPointF(8 * 3 + 1, 16 * 2 + 15.9), 24, 80, std::pair(2, 3)},
        {QPointF(0, 0), 24, 80, std::pair(0, 0)},
        {origin + QPointF(8 * 200, 16 * 50), 24, 80, std::pair(23, 79)},
        {origin + QPointF(4, 4), 0, 80, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(TerminalGridPolicy::cellAt(c.point, 8, 16, c.rows, c.columns), c.cell);
    }
}

}  // namespace
}  // namespace qm
