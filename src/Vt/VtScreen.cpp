#include "Vt/VtScreen.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "Vt/VtCharacterWidth.h"

namespace qm {

namespace {

// DEC special graphics for 0x60-0x7E: the line-drawing set.
constexpr std::array<char32_t, 31> decGraphics{
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

constexpr int tabWidth = 8;

}  // namespace

VtScreen::VtScreen(int columns, int rows, int scrollbackLimit)
    : m_columns(std::max(columns, 1)),
      m_rows(std::max(rows, 1)),
      m_scrollbackLimit(std::max(scrollbackLimit, 0)),
      m_scrollback(m_scrollbackLimit) {
    for (Buffer* buffer : {&m_primary, &m_alternate}) {
        buffer->lines.reserve(std::size_t(m_rows));
        for (int row = 0; row < m_rows; ++row) buffer->lines.emplace_back(m_columns, VtColor());
        buffer->resetOrder();
    }
    m_scrollBottom = m_rows - 1;
    resetTabStops(0);
}

void VtScreen::Buffer::straighten() {
    std::vector<VtLine> ordered;
    ordered.reserve(lines.size());
    for (const int index : order) ordered.push_back(std::move(lines[std::size_t(index)]));
    lines = std::move(ordered);
}

void VtScreen::Buffer::resetOrder() {
    order.resize(lines.size());
    for (std::size_t row = 0; row < order.size(); ++row) order[row] = int(row);
}

// --- Reading ---------------------------------------------------------------

QString VtScreen::visibleText() const {
    QString text;
    for (int row = 0; row < m_rows; ++row) {
        if (row > 0) text.append(QLatin1Char('\n'));
        text.append(rowText(row));
    }
    return text;
}

VtLine VtScreen::bufferLine(int bufferRow) const {
    const int history = scrollbackLength();
    if (bufferRow < history) return m_scrollback.line(std::max(bufferRow, 0), m_columns);
    return line(std::clamp(bufferRow - history, 0, m_rows - 1));
}

bool VtScreen::isBufferRowWrapped(int bufferRow) const {
    const int history = scrollbackLength();
    if (bufferRow < history) return m_scrollback.isWrapped(std::max(bufferRow, 0));
    return line(std::clamp(bufferRow - history, 0, m_rows - 1)).isWrapped();
}

QString VtScreen::text(VtBufferPosition from, VtBufferPosition to) const {
    const int last = bufferRowCount() - 1;
    from.row = std::clamp(from.row, 0, last);
    to.row = std::clamp(to.row, 0, last);
    if (to.row < from.row || (to.row == from.row && to.column < from.column)) std::swap(from, to);
    QString text;
    for (int row = from.row; row <= to.row; ++row) {
        const VtLine current = bufferLine(row);
        const int start = row == from.row ? std::max(from.column, 0) : 0;
        const int end = row == to.row ? std::min(to.column, m_columns - 1) + 1 : m_columns;
        if (row == to.row) {
            text.append(current.text(start, end));
            break;
        }
        if (isBufferRowWrapped(row + 1)) {
            text.append(current.text(start, end));
        } else {
            text.append(current.text(start, std::min(end, current.lengthWithoutTrailingBlanks())));
            text.append(QLatin1Char('\n'));
        }
    }
    return text;
}

// --- Printing --------------------------------------------------------------

void VtScreen::print(const char32_t* codePoints, std::size_t count) {
    const bool graphics = m_charsets[std::size_t(m_activeCharset)] == Charset::decGraphics;
    std::size_t i = 0;
    while (i < count) {
        if (!graphics && !m_modes.insert) {
            std::size_t end = i;
            while (end < count && (codePoints[end] < 0x300 || VtCharacterWidth::of(codePoints[end]) == 1)) ++end;
            if (end != i) {
                printNarrow(codePoints + i, end - i);
                i = end;
                continue;
            }
        }
        char32_t codePoint = codePoints[i++];
        if (graphics && codePoint >= 0x60 && codePoint <= 0x7E) codePoint = decGraphics[codePoint - 0x60];
        const int width = codePoint < 0x300 ? 1 : VtCharacterWidth::of(codePoint);
        if (width == 0) {
            combine(codePoint);
            continue;
        }
        putCharacter(codePoint, width);
    }
}

void VtScreen::printAsciiAnywhere(const char* bytes, std::size_t count) {
    if (m_charsets[std::size_t(m_activeCharset)] == Charset::decGraphics || m_modes.insert) {
        std::array<char32_t, 256> codePoints;
        while (count > 0) {
            const std::size_t part = std::min(count, codePoints.size());
            for (std::size_t i = 0; i < part; ++i) codePoints[i] = char32_t(std::uint8_t(bytes[i]));
            print(codePoints.data(), part);
            bytes += part;
            count -= part;
        }
        return;
    }
    printNarrow(bytes, count);
}

template <typename Character>
void VtScreen::printNarrow(const Character* characters, std::size_t count) {
    // What putCharacter() does for each, done once per stretch of a row: only
    // the wide characters cut at the stretch's two ends need mending.
    while (count > 0) {
        if (m_wrapPending) wrapToNextLine();
        VtLine& line = cursorLine();
        VtCell* cells = line.data();
        const int column = m_cursorColumn;
        const int span = int(std::min(count, std::size_t(m_columns - column)));
        const VtCell blank = VtCell::blank(m_pen.background);
        if (cells[column].isWideTrailer() && column > 0) {
            cells[column - 1] = blank;
            line.noteWritten(column - 1, column, blank.pen());
        }
        const int last = column + span - 1;
        if (cells[last].isWide() && last + 1 < m_columns) {
            cells[last + 1] = blank;
            line.noteWritten(last + 1, last + 2, blank.pen());
        }
        VtCell::writeNarrow(cells + column, characters, std::size_t(span), m_pen);
        line.noteWritten(column, column + span, m_pen);
        m_lastPrinted = char32_t(std::make_unsigned_t<Character>(characters[span - 1]));
        m_lastPrintedWidth = 1;
        characters += span;
        count -= std::size_t(span);

        m_cursorColumn = column + span;
        if (m_cursorColumn >= m_columns) {
            m_cursorColumn = m_columns - 1;
            m_wrapPending = m_modes.autoWrap;
        }
        m_lastPrintedRow = m_cursorRow;
        m_lastPrintedColumn = last;
        m_cursorAfterLastPrint = m_cursorColumn;
    }
}

void VtScreen::repeatLastCharacter(int count) {
    if (m_lastPrinted == 0) return;
    // More than a screenful cannot show more than a screenful does.
    count = std::min(count, m_columns * m_rows);
    for (int i = 0; i < count; ++i) putCharacter(m_lastPrinted, m_lastPrintedWidth);
}

void VtScreen::putCharacter(char32_t codePoint, int width) {
    if (width > m_columns) width = 1;
    if (m_wrapPending) wrapToNextLine();
    if (width == 2 && m_cursorColumn == m_columns - 1) {
        if (m_modes.autoWrap) {
            // No room for both halves: the character moves to the next row.
            wrapToNextLine();
        } else {
            m_cursorColumn = m_columns - 2;
        }
    }
    VtLine& line = cursorLine();
    const int column = m_cursorColumn;
    if (m_modes.insert) {
        if (line[column].isWideTrailer()) eraseCells(line, column, column + 1);
        VtCell* cells = line.data();
        std::move_backward(cells + column, cells + (m_columns - width), cells + m_columns);
        line.forgetRuns();
        if (line[m_columns - 1].isWide()) line[m_columns - 1] = VtCell::blank(m_pen.background);
    } else {
        // Overwriting half of a wide character leaves the other half blank.
        const VtCell blank = VtCell::blank(m_pen.background);
        if (line[column].isWideTrailer() && column > 0) {
            line[column - 1] = blank;
            line.noteWritten(column - 1, column, blank.pen());
        }
        const int lastCovered = column + width - 1;
        if (line[lastCovered].isWide() && lastCovered + 1 < m_columns) {
            line[lastCovered + 1] = blank;
            line.noteWritten(lastCovered + 1, lastCovered + 2, blank.pen());
        }
    }
    line[column] = VtCell(codePoint, m_pen, width == 2);
    if (width == 2) line[column + 1] = VtCell::wideTrailer(m_pen);
    line.noteWritten(column, column + width, m_pen);
    m_lastPrinted = codePoint;
    m_lastPrintedWidth = width;

    m_cursorColumn = column + width;
    if (m_cursorColumn >= m_columns) {
        m_cursorColumn = m_columns - 1;
        m_wrapPending = m_modes.autoWrap;
    }
    m_lastPrintedRow = m_cursorRow;
    m_lastPrintedColumn = column;
    m_cursorAfterLastPrint = m_cursorColumn;
}

void VtScreen::combine(char32_t codePoint) {
    // The mark belongs to the character just printed, which is not always left
    // of the cursor: without auto-wrap the cursor stays on the last column.
    const bool cursorUnmoved = m_cursorRow == m_lastPrintedRow && m_cursorColumn == m_cursorAfterLastPrint;
    int column = cursorUnmoved ? m_lastPrintedColumn : m_cursorColumn - 1;
    if (column < 0) return;
    VtLine& line = cursorLine();
    if (line[column].isWideTrailer() && column > 0) --column;
    line.appendCombining(column, codePoint);
}

void VtScreen::wrapToNextLine() {
    m_wrapPending = false;
    m_cursorColumn = 0;
    index();
    cursorLine().setWrapped(true);
}

// --- Cursor movement -------------------------------------------------------

void VtScreen::carriageReturn() {
    m_cursorColumn = 0;
    m_wrapPending = false;
}

void VtScreen::lineFeed() {
    index();
    if (m_modes.newLine) m_cursorColumn = 0;
}

void VtScreen::index() {
    m_wrapPending = false;
    if (m_cursorRow == m_scrollBottom) {
        scrollRegionUp(m_scrollTop, m_scrollBottom, 1);
    } else if (m_cursorRow < m_rows - 1) {
        ++m_cursorRow;
    }
}

void VtScreen::reverseIndex() {
    m_wrapPending = false;
    if (m_cursorRow == m_scrollTop) {
        scrollRegionDown(m_scrollTop, m_scrollBottom, 1);
    } else if (m_cursorRow > 0) {
        --m_cursorRow;
    }
}

void VtScreen::nextLine() {
    carriageReturn();
    index();
}

void VtScreen::backspace() {
    m_wrapPending = false;
    if (m_cursorColumn > 0) --m_cursorColumn;
}

void VtScreen::tab(int count) {
    m_wrapPending = false;
    while (count-- > 0 && m_cursorColumn < m_columns - 1) {
        ++m_cursorColumn;
        while (m_cursorColumn < m_columns - 1 && !m_tabStops[std::size_t(m_cursorColumn)]) ++m_cursorColumn;
    }
}

void VtScreen::backTab(int count) {
    m_wrapPending = false;
    while (count-- > 0 && m_cursorColumn > 0) {
        --m_cursorColumn;
        while (m_cursorColumn > 0 && !m_tabStops[std::size_t(m_cursorColumn)]) --m_cursorColumn;
    }
}

void VtScreen::setTabStop() { m_tabStops[std::size_t(m_cursorColumn)] = true; }
void VtScreen::clearTabStop() { m_tabStops[std::size_t(m_cursorColumn)] = false; }
void VtScreen::clearAllTabStops() { std::fill(m_tabStops.begin(), m_tabStops.end(), false); }

void VtScreen::resetTabStops(int fromColumn) {
    m_tabStops.resize(std::size_t(m_columns), false);
    for (int column = std::max(fromColumn, 0); column < m_columns; ++column) {
        m_tabStops[std::size_t(column)] = column > 0 && column % tabWidth == 0;
    }
}

void VtScreen::cursorUp(int count) {
    const int limit = m_cursorRow >= m_scrollTop ? m_scrollTop : 0;
    m_cursorRow = std::max(m_cursorRow - count, limit);
    m_wrapPending = false;
}

void VtScreen::cursorDown(int count) {
    const int limit = m_cursorRow <= m_scrollBottom ? m_scrollBottom : m_rows - 1;
    m_cursorRow = std::min(m_cursorRow + std::min(count, m_rows), limit);
    m_wrapPending = false;
}

void VtScreen::cursorForward(int count) {
    m_cursorColumn = clampColumn(m_cursorColumn + std::min(count, m_columns));
    m_wrapPending = false;
}

void VtScreen::cursorBackward(int count) {
    m_cursorColumn = clampColumn(m_cursorColumn - std::min(count, m_columns));
    m_wrapPending = false;
}

void VtScreen::setCursor(int row, int column) {
    setCursorRow(row);
    setCursorColumn(column);
}

void VtScreen::setCursorRow(int row) {
    if (m_modes.origin) {
        m_cursorRow = std::clamp(row + m_scrollTop, m_scrollTop, m_scrollBottom);
    } else {
        m_cursorRow = clampRow(row);
    }
    m_wrapPending = false;
}

void VtScreen::setCursorColumn(int column) {
    m_cursorColumn = clampColumn(column);
    m_wrapPending = false;
}

int VtScreen::reportedCursorRow() const { return m_modes.origin ? m_cursorRow - m_scrollTop : m_cursorRow; }

int VtScreen::clampRow(int row) const { return std::clamp(row, 0, m_rows - 1); }
int VtScreen::clampColumn(int column) const { return std::clamp(column, 0, m_columns - 1); }

// --- Erasing and editing ---------------------------------------------------

void VtScreen::eraseCells(VtLine& line, int from, int to) {
    from = std::clamp(from, 0, m_columns);
    to = std::clamp(to, from, m_columns);
    if (from == to) return;
    if (line[from].isWideTrailer() && from > 0) --from;
    if (to < m_columns && line[to].isWideTrailer()) ++to;
    line.fill(from, to, VtCell::blank(m_pen.background));
}

void VtScreen::eraseRows(int from, int to) {
    Buffer& buffer = activeBuffer();
    for (int row = std::max(from, 0); row < std::min(to, m_rows); ++row) buffer.row(row).clear(m_pen.background);
}

void VtScreen::eraseInDisplay(int mode) {
    switch (mode) {
    case 0:
        eraseCells(cursorLine(), m_cursorColumn, m_columns);
        if (m_cursorColumn == 0) cursorLine().setWrapped(false);
        eraseRows(m_cursorRow + 1, m_rows);
        break;
    case 1:
        eraseRows(0, m_cursorRow);
        eraseCells(cursorLine(), 0, m_cursorColumn + 1);
        break;
    case 2: eraseRows(0, m_rows); break;
    case 3: clearScrollback(); break;
    default: return;
    }
    m_wrapPending = false;
}

void VtScreen::eraseInLine(int mode) {
    VtLine& line = cursorLine();
    switch (mode) {
    case 0: eraseCells(line, m_cursorColumn, m_columns); break;
    case 1: eraseCells(line, 0, m_cursorColumn + 1); break;
    case 2:
        eraseCells(line, 0, m_columns);
        line.setWrapped(false);
        break;
    default: return;
    }
    m_wrapPending = false;
}

void VtScreen::eraseCharacters(int count) {
    eraseCells(cursorLine(), m_cursorColumn, m_cursorColumn + std::min(count, m_columns));
    m_wrapPending = false;
}

void VtScreen::insertCharacters(int count) {
    m_wrapPending = false;
    VtLine& line = cursorLine();
    const int column = m_cursorColumn;
    count = std::min(count, m_columns - column);
    if (line[column].isWideTrailer() && column > 0) eraseCells(line, column - 1, column + 1);
    VtCell* cells = line.data();
    std::move_backward(cells + column, cells + (m_columns - count), cells + m_columns);
    line.forgetRuns();
    line.fill(column, column + count, VtCell::blank(m_pen.background));
    if (line[m_columns - 1].isWide()) line[m_columns - 1] = VtCell::blank(m_pen.background);
}

void VtScreen::deleteCharacters(int count) {
    m_wrapPending = false;
    VtLine& line = cursorLine();
    const int column = m_cursorColumn;
    count = std::min(count, m_columns - column);
    if (line[column].isWideTrailer() && column > 0) eraseCells(line, column - 1, column + 1);
    VtCell* cells = line.data();
    std::move(cells + column + count, cells + m_columns, cells + column);
    line.forgetRuns();
    line.fill(m_columns - count, m_columns, VtCell::blank(m_pen.background));
    if (line[column].isWideTrailer()) line[column] = VtCell::blank(m_pen.background);
}

void VtScreen::insertLines(int count) {
    if (!cursorInScrollRegion()) return;
    scrollRegionDown(m_cursorRow, m_scrollBottom, count);
    m_cursorColumn = 0;
    m_wrapPending = false;
}

void VtScreen::deleteLines(int count) {
    if (!cursorInScrollRegion()) return;
    // Deleted lines are gone: they never scrolled off the screen.
    scrollRegionUp(m_cursorRow, m_scrollBottom, count, false);
    m_cursorColumn = 0;
    m_wrapPending = false;
}

void VtScreen::scrollUp(int count) { scrollRegionUp(m_scrollTop, m_scrollBottom, count); }
void VtScreen::scrollDown(int count) { scrollRegionDown(m_scrollTop, m_scrollBottom, count); }

void VtScreen::scrollRegionUp(int top, int bottom, int count, bool keepInScrollback) {
    count = std::min(count, bottom - top + 1);
    if (count <= 0) return;
    Buffer& buffer = activeBuffer();
    // Lines leaving the top of the screen go to scrollback, as on any terminal
    // whose region starts at the first row.
    if (keepInScrollback && top == 0 && !m_alternateActive && m_scrollbackLimit > 0) {
        for (int row = 0; row < count; ++row) pushScrollback(buffer.row(row));
    }
    auto& order = buffer.order;
    std::rotate(order.begin() + top, order.begin() + top + count, order.begin() + bottom + 1);
    forgetCursorLine();
    for (int row = bottom - count + 1; row <= bottom; ++row) buffer.row(row).clear(m_pen.background);
}

void VtScreen::scrollRegionDown(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    if (count <= 0) return;
    Buffer& buffer = activeBuffer();
    auto& order = buffer.order;
    std::rotate(order.begin() + top, order.begin() + (bottom + 1 - count), order.begin() + bottom + 1);
    forgetCursorLine();
    for (int row = top; row < top + count; ++row) buffer.row(row).clear(m_pen.background);
}

void VtScreen::pushScrollback(const VtLine& line) { m_scrollback.push(line); }

void VtScreen::setScrollRegion(int top, int bottom) {
    top = std::max(top, 0);
    bottom = std::min(bottom, m_rows - 1);
    if (top >= bottom) return;
    m_scrollTop = top;
    m_scrollBottom = bottom;
    setCursor(0, 0);
}

void VtScreen::fillWithE() {
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    for (VtLine& line : activeBuffer().lines) {
        line.clear(VtColor());
        line.fill(0, m_columns, VtCell(U'E', VtPen()));
    }
    m_modes.origin = false;
    setCursor(0, 0);
}

// --- Cursor state, modes, screens -------------------------------------------

void VtScreen::saveCursor() {
    activeBuffer().saved = {m_cursorRow, m_cursorColumn, m_wrapPending,  m_modes.origin,
                            m_pen,       m_charsets,     m_activeCharset};
}

void VtScreen::restoreCursor() {
    const SavedCursor& saved = activeBuffer().saved;
    m_cursorRow = clampRow(saved.row);
    m_cursorColumn = clampColumn(saved.column);
    m_wrapPending = saved.wrapPending && m_modes.autoWrap && m_cursorColumn == m_columns - 1;
    m_modes.origin = saved.origin;
    m_pen = saved.pen;
    m_charsets = saved.charsets;
    m_activeCharset = saved.activeCharset;
}

void VtScreen::setOriginMode(bool on) {
    m_modes.origin = on;
    setCursor(0, 0);
}

void VtScreen::setAutoWrap(bool on) {
    m_modes.autoWrap = on;
    if (!on) m_wrapPending = false;
}

void VtScreen::designateCharset(int slot, Charset charset) {
    if (slot == 0 || slot == 1) m_charsets[std::size_t(slot)] = charset;
}

void VtScreen::selectCharset(int slot) {
    if (slot == 0 || slot == 1) m_activeCharset = slot;
}

void VtScreen::enterAlternateScreen(bool clear) {
    // The alternate screen shares the cursor and scroll region.
    m_alternateActive = true;
    forgetCursorLine();
    if (clear) eraseRows(0, m_rows);
}

void VtScreen::leaveAlternateScreen(bool clear) {
    if (!m_alternateActive) return;
    if (clear) eraseRows(0, m_rows);
    m_alternateActive = false;
    forgetCursorLine();
    m_wrapPending = false;
}

void VtScreen::resize(int columns, int rows) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns == m_columns && rows == m_rows) return;
    if (columns != m_columns) reflowPrimary(columns);
    // The alternate screen is cut, not reflowed. After a full row, the next
    // character still goes after its last one: on the same row once it is wider
    // (as libvterm does), on the next row otherwise (as xterm does).
    if (columns > m_columns) {
        SavedCursor& saved = m_alternate.saved;
        if (m_alternateActive && m_wrapPending) {
            ++m_cursorColumn;
            m_wrapPending = false;
        }
        if (saved.wrapPending && saved.column == m_columns - 1) {
            ++saved.column;
            saved.wrapPending = false;
        }
    }
    resizeBuffer(m_primary, true, !m_alternateActive, columns, rows);
    resizeBuffer(m_alternate, false, m_alternateActive, columns, rows);
    const int oldColumns = m_columns;
    m_columns = columns;
    m_rows = rows;
    resetTabStops(oldColumns);
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_cursorRow = clampRow(m_cursorRow);
    m_cursorColumn = clampColumn(m_cursorColumn);
    // A mark that follows joins the cell before the cursor.
    m_lastPrintedRow = -1;
    m_lastPrintedColumn = -1;
    m_cursorAfterLastPrint = -1;
    // Every row was moved or made anew.
    forgetCursorLine();
}

void VtScreen::resizeBuffer(Buffer& buffer, bool primary, bool active, int columns, int rows) {
    buffer.straighten();
    auto& lines = buffer.lines;
    int& cursorRow = active ? m_cursorRow : buffer.saved.row;
    const int oldRows = int(lines.size());
    if (rows < oldRows) {
        int excess = oldRows - rows;
        // Blank rows below the cursor go first; then rows leave at the top.
        while (excess > 0 && int(lines.size()) - 1 > cursorRow && !lines.back().hasContent()) {
            lines.pop_back();
            --excess;
        }
        if (excess > 0) {
            if (primary && m_scrollbackLimit > 0) {
                for (int row = 0; row < excess; ++row) pushScrollback(lines[std::size_t(row)]);
            }
            lines.erase(lines.begin(), lines.begin() + excess);
            cursorRow = std::max(cursorRow - excess, 0);
            if (active) buffer.saved.row = std::max(buffer.saved.row - excess, 0);
        }
    } else if (rows > oldRows) {
        int missing = rows - oldRows;
        if (primary) {
            // Rows come back from scrollback, as they went.
            const int restored = std::min(missing, m_scrollback.size());
            for (int i = 0; i < restored; ++i) {
                lines.insert(lines.begin(), m_scrollback.line(m_scrollback.size() - 1, columns));
                m_scrollback.popBack();
            }
            cursorRow += restored;
            if (active) buffer.saved.row += restored;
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
    buffer.resetOrder();
    cursorRow = std::clamp(cursorRow, 0, rows - 1);
    buffer.saved.row = std::clamp(buffer.saved.row, 0, rows - 1);
    buffer.saved.column = std::clamp(buffer.saved.column, 0, columns - 1);
}

namespace {

// Where the text of a row ends: past its last written cell.
int contentLength(const VtLine& line) {
    int length = line.size();
    while (length > 0 && line[length - 1].isEmpty() && !line[length - 1].isWideTrailer()) --length;
    return length;
}

// A cell of a logical line on its way to a new row.
struct CellSource {
    const VtLine* line;
    int column;
};

}  // namespace

void VtScreen::reflowPrimary(int columns) {
    // A logical line is a row and the wrapped rows that continue it; each is
    // laid out again in the new width. Positions are kept as offsets into
    // their logical line, so that the cursor stays on its character.
    struct Position {
        int bufferRow;
        int column;
        int* row;
        int* newColumn;
        bool* wrapPending;
        std::size_t offset = SIZE_MAX;
        int lineRow = -1;  // row within the logical line's new rows, once placed
    };
    const bool active = !m_alternateActive;
    const int history = m_scrollback.size();
    m_primary.straighten();
    std::vector<VtLine>& screen = m_primary.lines;
    const int total = history + int(screen.size());
    std::vector<Position> positions;
    if (active) {
        positions.push_back({history + m_cursorRow, m_cursorColumn, &m_cursorRow, &m_cursorColumn, &m_wrapPending});
    }
    SavedCursor& saved = m_primary.saved;
    positions.push_back({history + saved.row, saved.column, &saved.row, &saved.column, &saved.wrapPending});

    VtScrollback newHistory(m_scrollbackLimit);
    std::vector<VtCell> logical;
    std::vector<VtLine> newScreen;
    std::deque<VtLine> expanded;
    std::vector<const VtLine*> sources;
    std::vector<CellSource> cells;
    std::vector<VtLine> rows;
    const auto isWrapped = [&](int row) {
        return row < history ? m_scrollback.isWrapped(row) : screen[std::size_t(row - history)].isWrapped();
    };
    int first = 0;
    while (first < total) {
        int last = first;
        while (last + 1 < total && isWrapped(last + 1)) ++last;
        if (last < history && first == last && m_scrollback.cellCount(first) <= columns) {
            // Most of scrollback: a row of its own that fits as it is.
            newHistory.pushCopy(m_scrollback, first);
            first = last + 1;
            continue;
        }
        bool narrow = last < history;
        for (int row = first; row <= last && narrow; ++row) narrow = m_scrollback.isNarrow(row);
        if (narrow) {
            // The rest of scrollback, as a rule: one narrow character a cell,
            // so the line's cells are cut into rows of the new width.
            logical.clear();
            for (int row = first; row <= last; ++row) {
                const std::size_t start = logical.size();
                logical.resize(start + std::size_t(m_scrollback.cellCount(row)));
                m_scrollback.readCells(row, logical.data() + start);
                if (row < last) {
                    logical.resize(start + std::size_t(m_columns));
                } else {
                    while (logical.size() > start && logical.back().isEmpty()) logical.pop_back();
                }
            }
            const bool wrapped = m_scrollback.isWrapped(first);
            std::size_t start = 0;
            do {
                const std::size_t count = std::min(std::size_t(columns), logical.size() - start);
                newHistory.push(logical.data() + start, int(count), start == 0 ? wrapped : true);
                start += count;
            } while (start < logical.size());
            first = last + 1;
            continue;
        }

        expanded.clear();
        sources.clear();
        for (int row = first; row <= last; ++row) {
            if (row < history) {
                expanded.push_back(m_scrollback.line(row, m_columns));
                sources.push_back(&expanded.back());
            } else {
                sources.push_back(&screen[std::size_t(row - history)]);
            }
        }
        cells.clear();
        std::size_t topOffset = SIZE_MAX;  // where the old screen began, when inside this line
        for (int row = first; row <= last; ++row) {
            const VtLine& line = *sources[std::size_t(row - first)];
            const std::size_t rowStart = cells.size();
            if (row == history) topOffset = rowStart;
            for (Position& position : positions) {
                if (position.bufferRow != row) continue;
                // A pending wrap stands for the cell after the full row: where the
                // next character goes.
                position.offset =
                    rowStart + std::size_t(std::max(position.column, 0)) + (*position.wrapPending ? 1 : 0);
            }
            int end = row == last ? contentLength(line) : line.size();
            // A wide character that did not fit left its row's last cell blank.
            if (row < last && end > 0 && line[end - 1].isEmpty() && !line[end - 1].isWideTrailer() &&
                sources[std::size_t(row + 1 - first)]->cellAt(0).isWide()) {
                --end;
            }
            for (int column = 0; column < end; ++column) cells.push_back({&line, column});
        }

        rows.clear();
        rows.emplace_back(columns, VtColor());
        rows.back().setWrapped(sources.front()->isWrapped());
        std::size_t topRow = topOffset == SIZE_MAX ? 0 : SIZE_MAX;
        int column = 0;
        // Starts a new row when `width` columns do not fit, and notes the
        // positions among the `span` cells placed at the current column.
        const auto place = [&](std::size_t index, int width, std::size_t span) {
            if (column + width > columns) {
                rows.emplace_back(columns, VtColor());
                rows.back().setWrapped(true);
                column = 0;
            }
            const int row = int(rows.size()) - 1;
            if (topOffset >= index && topOffset < index + span) topRow = std::size_t(row);
            for (Position& position : positions) {
                if (position.offset < index || position.offset >= index + span) continue;
                position.lineRow = row;
                *position.newColumn = std::min(column + int(position.offset - index), columns - 1);
                *position.wrapPending = false;
            }
        };
        for (std::size_t index = 0; index < cells.size(); ++index) {
            const CellSource source = cells[index];
            const VtLine& line = *source.line;
            const VtCell cell = line[source.column];
            const bool pair = cell.isWide() && index + 1 < cells.size() && cells[index + 1].line == source.line &&
                              line.cellAt(source.column + 1).isWideTrailer();
            if (pair && columns >= 2) {
                place(index, 2, 2);
                rows.back().copyCell(column, line, source.column);
                rows.back().copyCell(column + 1, line, source.column + 1);
                column += 2;
                ++index;
                continue;
            }
            // One column cannot hold both halves: the character goes narrow.
            place(index, 1, pair ? 2 : 1);
            if (cell.isWideTrailer()) {
                rows.back()[column] = VtCell::blank(cell.background());  // a half without its character
                rows.back().noteWritten(column, column + 1, rows.back()[column].pen());
            } else {
                rows.back().copyCell(column, line, source.column);
                const VtCell placed = rows.back()[column];
                if (placed.isWide()) {
                    rows.back()[column] = VtCell::fromPacked(placed.packed() & ~VtCell::wideFlag, placed.foreground(),
                                                             placed.background());
                }
            }
            if (pair) ++index;
            ++column;
        }
        if (topRow == SIZE_MAX) topRow = rows.size();
        // A position right of the text stays on the line's last row: rows added
        // to reach it would be blank continuations that a line written there
        // later joins. Just past a full row, the next character starts a row.
        for (Position& position : positions) {
            if (position.bufferRow < first || position.bufferRow > last || position.lineRow >= 0) continue;
            const int wanted = column + int(position.offset - cells.size());
            position.lineRow = int(rows.size()) - 1;
            *position.newColumn = std::min(wanted, columns - 1);
            *position.wrapPending = wanted == columns && m_modes.autoWrap;
        }

        // Rows above where the old screen began stay in scrollback.
        const std::size_t toHistory = last < history     ? rows.size()
                                      : first >= history ? 0
                                                         : std::min(topRow, rows.size());
        const int screenBase = int(newScreen.size());
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (row < toHistory) {
                newHistory.push(rows[row]);
            } else {
                newScreen.push_back(std::move(rows[row]));
            }
        }
        for (Position& position : positions) {
            if (position.bufferRow < first || position.bufferRow > last || position.lineRow < 0) continue;
            *position.row = std::max(screenBase + position.lineRow - int(toHistory), 0);
        }
        first = last + 1;
    }

    m_scrollback = std::move(newHistory);
    screen = std::move(newScreen);
    m_primary.resetOrder();
}

void VtScreen::setScrollbackLimit(int lines) {
    m_scrollbackLimit = std::max(lines, 0);
    m_scrollback.setLimit(m_scrollbackLimit);
}

void VtScreen::clearScrollback() { m_scrollback.clear(); }

void VtScreen::reset() {
    m_alternateActive = false;
    forgetCursorLine();
    for (Buffer* buffer : {&m_primary, &m_alternate}) {
        for (VtLine& line : buffer->lines) line.clear(VtColor());
        buffer->saved = {};
    }
    m_cursorRow = 0;
    m_cursorColumn = 0;
    m_wrapPending = false;
    m_pen = {};
    m_modes = {};
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_tabStops.clear();
    resetTabStops(0);
    m_charsets = {Charset::ascii, Charset::ascii};
    m_activeCharset = 0;
    m_lastPrinted = 0;
    m_lastPrintedWidth = 1;
    m_lastPrintedRow = -1;
    m_lastPrintedColumn = -1;
    m_cursorAfterLastPrint = -1;
}

}  // namespace qm
