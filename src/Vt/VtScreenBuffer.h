#pragma once

#include <cstddef>
#include <vector>

#include "Vt/VtLine.h"
#include "Vt/VtSavedCursor.h"

namespace qm {

class VtScrollback;

// The rows of one screen (primary or alternate) and the cursor saved on it.
// Scrolling reorders `m_order`, which maps a screen row to its line, and
// never moves the lines themselves.
class VtScreenBuffer {
public:
    VtScreenBuffer(int columns, int rows);

    int rowCount() const { return int(m_order.size()); }
    VtLine& row(int row) { return m_lines[std::size_t(m_order[std::size_t(row)])]; }
    const VtLine& row(int row) const { return m_lines[std::size_t(m_order[std::size_t(row)])]; }
    VtSavedCursor& saved() { return m_saved; }
    const VtSavedCursor& saved() const { return m_saved; }

    // Rows `top` to `bottom`, both included, move up by `count`; the rows
    // that left at the top come back at the bottom, still to be cleared.
    void rotateUp(int top, int bottom, int count);
    // The same downwards: the rows that left at the bottom come back at the top.
    void rotateDown(int top, int bottom, int count);
    void clearRows(int from, int to, VtColor background);
    // Every row blank and the saved cursor forgotten.
    void reset();

    // The lines in screen order, taken out to be laid out anew; setLines()
    // gives the buffer its new rows.
    std::vector<VtLine> takeLines();
    void setLines(std::vector<VtLine> lines);

    // Fits the buffer to `rows` rows of `columns`, keeping the cursor's row on
    // its line: `shownCursorRow` while the buffer shows, the saved cursor's
    // otherwise (null). Rows that leave at the top go to `history` and come
    // back from it when the buffer grows, when there is one.
    void resize(int columns, int rows, int* shownCursorRow, VtScrollback* history);

private:
    void straighten();
    void resetOrder();

    std::vector<VtLine> m_lines;
    std::vector<int> m_order;
    VtSavedCursor m_saved;
};

}  // namespace qm
