#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "Vt/VtLine.h"
#include "Vt/VtScrollback.h"

namespace qm {

// Lays the primary screen's logical lines and its scrollback out again in a
// new width. A logical line is a row and the wrapped rows that continue it.
// Positions (the cursor, the saved cursor) are kept as offsets into their
// logical line, so that they stay on their character. The screen may come
// out with more or fewer rows than it had; the caller fits it.
class VtReflow {
public:
    // A place on the screen: the old screen's row and column in, the new
    // screen's out.
    struct Position {
        int row = 0;
        int column = 0;
        bool wrapPending = false;
    };

    // `screen` holds the rows in screen order, `oldColumns` wide; a position
    // just past a full row wraps when `autoWrap` is on.
    VtReflow(VtScrollback history, std::vector<VtLine> screen, int oldColumns, int columns, bool autoWrap);

    void run(std::span<Position> positions);
    VtScrollback takeHistory() { return std::move(m_newHistory); }
    std::vector<VtLine> takeScreen() { return std::move(m_newScreen); }

private:
    struct Tracked {
        Position* place;
        int bufferRow;
        int column;
        bool wrapPending;
        std::size_t offset = SIZE_MAX;
        int lineRow = -1;  // row within the logical line's new rows, once placed
    };
    // A cell of a logical line on its way to a new row.
    struct CellSource {
        const VtLine* line;
        int column;
    };

    bool isWrapped(int bufferRow) const;
    bool inLine(const Tracked& tracked, int first, int last) const {
        return tracked.bufferRow >= first && tracked.bufferRow <= last;
    }
    // The logical lines of scrollback that need no cell-by-cell layout; false
    // for any other line.
    bool reflowHistoryLine(int first, int last);
    void reflowLine(int first, int last);
    // Lists the line's cells and notes the tracked positions' offsets among
    // them; gives the offset where the old screen began, when inside the line.
    std::size_t gatherCells(int first, int last);
    // Places the gathered cells in new rows; gives the new row where the old
    // screen began.
    std::size_t layOutCells(std::size_t topOffset);
    void placePositionsPastText(int first, int last);
    void moveRows(int first, int last, std::size_t topRow);

    VtScrollback m_history;
    std::vector<VtLine> m_screen;
    int m_historyRows;
    int m_total;
    int m_oldColumns;
    int m_columns;
    bool m_autoWrap;

    VtScrollback m_newHistory;
    std::vector<VtLine> m_newScreen;
    std::vector<Tracked> m_tracked;
    // Scratch for one logical line at a time.
    std::vector<VtCell> m_logical;
    std::deque<VtLine> m_expanded;
    std::vector<const VtLine*> m_sources;
    std::vector<CellSource> m_cells;
    std::vector<VtLine> m_rows;
    int m_column = 0;  // where the next cell goes on the last of m_rows
};

}  // namespace qm
