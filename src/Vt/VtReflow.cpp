#include "Vt/VtReflow.h"

#include <algorithm>
#include <utility>

namespace qm {

namespace {

// Where the text of a row ends: past its last written cell.
int reflowContentLength(const VtLine& line) {
    int length = line.size();
    while (length > 0 && line[length - 1].isEmpty() && !line[length - 1].isWideTrailer()) --length;
    return length;
}

}  // namespace

VtReflow::VtReflow(VtScrollback history, std::vector<VtLine> screen, int oldColumns, int columns, bool autoWrap)
    : m_history(std::move(history)),
      m_screen(std::move(screen)),
      m_historyRows(m_history.size()),
      m_total(m_historyRows + int(m_screen.size())),
      m_oldColumns(oldColumns),
      m_columns(columns),
      m_autoWrap(autoWrap),
      m_newHistory(m_history.limit()) {}

bool VtReflow::isWrapped(int bufferRow) const {
    return bufferRow < m_historyRows ? m_history.isWrapped(bufferRow)
                                     : m_screen[std::size_t(bufferRow - m_historyRows)].isWrapped();
}

void VtReflow::run(std::span<Position> positions) {
    m_tracked.clear();
    for (Position& position : positions) {
        m_tracked.push_back({&position, m_historyRows + position.row, position.column, position.wrapPending});
    }
    int first = 0;
    while (first < m_total) {
        int last = first;
        while (last + 1 < m_total && isWrapped(last + 1)) ++last;
        if (!reflowHistoryLine(first, last)) reflowLine(first, last);
        first = last + 1;
    }
}

bool VtReflow::reflowHistoryLine(int first, int last) {
    if (last >= m_historyRows) return false;
    if (first == last && m_history.cellCount(first) <= m_columns) {
        // Most of scrollback: a row of its own that fits as it is.
        m_newHistory.pushCopy(m_history, first);
        return true;
    }
    for (int row = first; row <= last; ++row) {
        if (!m_history.isNarrow(row)) return false;
    }
    // The rest of scrollback, as a rule: one narrow character a cell, so the
    // line's cells are cut into rows of the new width.
    m_logical.clear();
    for (int row = first; row <= last; ++row) {
        const std::size_t start = m_logical.size();
        m_logical.resize(start + std::size_t(m_history.cellCount(row)));
        m_history.readCells(row, m_logical.data() + start);
        if (row < last) {
            m_logical.resize(start + std::size_t(m_oldColumns));
        } else {
            while (m_logical.size() > start && m_logical.back().isEmpty()) m_logical.pop_back();
        }
    }
    const bool wrapped = m_history.isWrapped(first);
    std::size_t start = 0;
    do {
        const std::size_t count = std::min(std::size_t(m_columns), m_logical.size() - start);
        m_newHistory.push(m_logical.data() + start, int(count), start == 0 ? wrapped : true);
        start += count;
    } while (start < m_logical.size());
    return true;
}

void VtReflow::reflowLine(int first, int last) {
    const std::size_t topOffset = gatherCells(first, last);
    const std::size_t topRow = layOutCells(topOffset);
    placePositionsPastText(first, last);
    moveRows(first, last, topRow);
}

std::size_t VtReflow::gatherCells(int first, int last) {
    m_expanded.clear();
    m_sources.clear();
    for (int row = first; row <= last; ++row) {
        if (row < m_historyRows) {
            m_expanded.push_back(m_history.line(row, m_oldColumns));
            m_sources.push_back(&m_expanded.back());
        } else {
            m_sources.push_back(&m_screen[std::size_t(row - m_historyRows)]);
        }
    }
    m_cells.clear();
    std::size_t topOffset = SIZE_MAX;
    for (int row = first; row <= last; ++row) {
        const VtLine& line = *m_sources[std::size_t(row - first)];
        const std::size_t rowStart = m_cells.size();
        if (row == m_historyRows) topOffset = rowStart;
        for (Tracked& tracked : m_tracked) {
            if (tracked.bufferRow != row) continue;
            // A pending wrap stands for the cell after the full row: where the
            // next character goes.
            tracked.offset = rowStart + std::size_t(std::max(tracked.column, 0)) + (tracked.wrapPending ? 1 : 0);
        }
        int end = row == last ? reflowContentLength(line) : line.size();
        // A wide character that did not fit left its row's last cell blank.
        if (row < last && end > 0 && line[end - 1].isEmpty() && !line[end - 1].isWideTrailer() &&
            m_sources[std::size_t(row + 1 - first)]->cellAt(0).isWide()) {
            --end;
        }
        for (int column = 0; column < end; ++column) m_cells.push_back({&line, column});
    }
    return topOffset;
}

std::size_t VtReflow::layOutCells(std::size_t topOffset) {
    const int columns = m_columns;
    m_rows.clear();
    m_rows.emplace_back(columns, VtColor());
    m_rows.back().setWrapped(m_sources.front()->isWrapped());
    std::size_t topRow = topOffset == SIZE_MAX ? 0 : SIZE_MAX;
    m_column = 0;
    // Starts a new row when `width` columns do not fit, and notes the
    // positions among the `span` cells placed at the current column.
    const auto place = [&](std::size_t index, int width, std::size_t span) {
        if (m_column + width > columns) {
            m_rows.emplace_back(columns, VtColor());
            m_rows.back().setWrapped(true);
            m_column = 0;
        }
        const int row = int(m_rows.size()) - 1;
        if (topOffset >= index && topOffset < index + span) topRow = std::size_t(row);
        for (Tracked& tracked : m_tracked) {
            if (tracked.offset < index || tracked.offset >= index + span) continue;
            tracked.lineRow = row;
            tracked.place->column = std::min(m_column + int(tracked.offset - index), columns - 1);
            tracked.place->wrapPending = false;
        }
    };
    for (std::size_t index = 0; index < m_cells.size(); ++index) {
        const CellSource source = m_cells[index];
        const VtLine& line = *source.line;
        const VtCell cell = line[source.column];
        const bool pair = cell.isWide() && index + 1 < m_cells.size() && m_cells[index + 1].line == source.line &&
                          line.cellAt(source.column + 1).isWideTrailer();
        if (pair && columns >= 2) {
            place(index, 2, 2);
            m_rows.back().copyCell(m_column, line, source.column);
            m_rows.back().copyCell(m_column + 1, line, source.column + 1);
            m_column += 2;
            ++index;
            continue;
        }
        // One column cannot hold both halves: the character goes narrow.
        place(index, 1, pair ? 2 : 1);
        VtLine& target = m_rows.back();
        if (cell.isWideTrailer()) {
            target[m_column] = VtCell::blank(cell.background());  // a half without its character
            target.noteWritten(m_column, m_column + 1, target[m_column].pen());
        } else {
            target.copyCell(m_column, line, source.column);
            const VtCell placed = target[m_column];
            if (placed.isWide()) {
                target[m_column] =
                    VtCell::fromPacked(placed.packed() & ~VtCell::wideFlag, placed.foreground(), placed.background());
            }
        }
        if (pair) ++index;
        ++m_column;
    }
    return topRow == SIZE_MAX ? m_rows.size() : topRow;
}

void VtReflow::placePositionsPastText(int first, int last) {
    // A position right of the text stays on the line's last row: rows added
    // to reach it would be blank continuations that a line written there
    // later joins. Just past a full row, the next character starts a row.
    for (Tracked& tracked : m_tracked) {
        if (!inLine(tracked, first, last) || tracked.lineRow >= 0) continue;
        const int wanted = m_column + int(tracked.offset - m_cells.size());
        tracked.lineRow = int(m_rows.size()) - 1;
        tracked.place->column = std::min(wanted, m_columns - 1);
        tracked.place->wrapPending = wanted == m_columns && m_autoWrap;
    }
}

void VtReflow::moveRows(int first, int last, std::size_t topRow) {
    // Rows above where the old screen began stay in scrollback.
    const std::size_t toHistory = last < m_historyRows     ? m_rows.size()
                                  : first >= m_historyRows ? 0
                                                           : std::min(topRow, m_rows.size());
    const int screenBase = int(m_newScreen.size());
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (row < toHistory) {
            m_newHistory.push(m_rows[row]);
        } else {
            m_newScreen.push_back(std::move(m_rows[row]));
        }
    }
    for (Tracked& tracked : m_tracked) {
        if (!inLine(tracked, first, last) || tracked.lineRow < 0) continue;
        tracked.place->row = std::max(screenBase + tracked.lineRow - int(toHistory), 0);
    }
}

}  // namespace qm
