#include "Vt/VtScreenBuffer.h"

#include <algorithm>
#include <utility>

#include "Vt/VtScrollback.h"

namespace qm {

VtScreenBuffer::VtScreenBuffer(int columns, int rows) {
    m_lines.reserve(std::size_t(rows));
    for (int row = 0; row < rows; ++row) m_lines.emplace_back(columns, VtColor());
    resetOrder();
}

void VtScreenBuffer::rotateUp(int top, int bottom, int count) {
    std::rotate(m_order.begin() + top, m_order.begin() + top + count, m_order.begin() + bottom + 1);
}

void VtScreenBuffer::rotateDown(int top, int bottom, int count) {
    std::rotate(m_order.begin() + top, m_order.begin() + (bottom + 1 - count), m_order.begin() + bottom + 1);
}

void VtScreenBuffer::clearRows(int from, int to, VtColor background) {
    for (int index = std::max(from, 0); index < std::min(to, rowCount()); ++index) row(index).clear(background);
}

void VtScreenBuffer::reset() {
    for (VtLine& line : m_lines) line.clear(VtColor());
    m_saved = {};
}

std::vector<VtLine> VtScreenBuffer::takeLines() {
    straighten();
    std::vector<VtLine> lines = std::move(m_lines);
    m_lines.clear();
    m_order.clear();
    return lines;
}

void VtScreenBuffer::setLines(std::vector<VtLine> lines) {
    m_lines = std::move(lines);
    resetOrder();
}

void VtScreenBuffer::straighten() {
    std::vector<VtLine> ordered;
    ordered.reserve(m_lines.size());
    for (const int index : m_order) ordered.push_back(std::move(m_lines[std::size_t(index)]));
    m_lines = std::move(ordered);
}

void VtScreenBuffer::resetOrder() {
    m_order.resize(m_lines.size());
    for (std::size_t row = 0; row < m_order.size(); ++row) m_order[row] = int(row);
}

void VtScreenBuffer::resize(int columns, int rows, int* shownCursorRow, VtScrollback* history) {
    const bool active = shownCursorRow != nullptr;
    int& cursorRow = active ? *shownCursorRow : m_saved.row;
    straighten();
    auto& lines = m_lines;
    const int oldRows = int(lines.size());
    if (rows < oldRows) {
        int excess = oldRows - rows;
        // Blank rows below the cursor go first; then rows leave at the top.
        while (excess > 0 && int(lines.size()) - 1 > cursorRow && !lines.back().hasContent()) {
            lines.pop_back();
            --excess;
        }
        if (excess > 0) {
            if (history && history->limit() > 0) {
                for (int row = 0; row < excess; ++row) history->push(lines[std::size_t(row)]);
            }
            lines.erase(lines.begin(), lines.begin() + excess);
            cursorRow = std::max(cursorRow - excess, 0);
            if (active) m_saved.row = std::max(m_saved.row - excess, 0);
        }
    } else if (rows > oldRows) {
        int missing = rows - oldRows;
        if (history) {
            // Rows come back from scrollback, as they went.
            const int restored = std::min(missing, history->size());
            for (int i = 0; i < restored; ++i) {
                lines.insert(lines.begin(), history->line(history->size() - 1, columns));
                history->popBack();
            }
            cursorRow += restored;
            if (active) m_saved.row += restored;
            missing -= restored;
        }
        for (int i = 0; i < missing; ++i) lines.emplace_back(columns, VtColor());
    }
    // A row whose text is cut short is no longer continued by the next.
    for (std::size_t row = 1; row < lines.size(); ++row) {
        if (lines[row].isWrapped() && lines[row - 1].lengthWithoutTrailingBlanks() > columns) {
            lines[row].setWrapped(false);
        }
    }
    for (VtLine& line : lines) line.resize(columns, VtColor());
    resetOrder();
    cursorRow = std::clamp(cursorRow, 0, rows - 1);
    m_saved.row = std::clamp(m_saved.row, 0, rows - 1);
    m_saved.column = std::clamp(m_saved.column, 0, columns - 1);
}

}  // namespace qm
