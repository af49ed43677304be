#include "Vt/VtScreen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "Vt/VtCharacterWidth.h"
#include "Vt/VtReflow.h"

namespace qm {

namespace {

// DEC special graphics for 0x60-0x7E: the line-drawing set.
constexpr std::array<char32_t, 31> decGraphics{
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

}  // namespace

VtScreen::VtScreen(int columns, int rows, int scrollbackLimit)
    : m_columns(std::max(columns, 1)),
      m_rows(std::max(rows, 1)),
      m_scrollbackLimit(std::max(scrollbackLimit, 0)),
      m_primary(m_columns, m_rows),
      m_alternate(m_columns, 0),
      m_scrollback(m_scrollbackLimit),
      m_tabStops(m_columns) {
    m_scrollBottom = m_rows - 1;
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
    const bool graphics = m_charsets.current() == Charset::decGraphics;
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
    if (m_charsets.current() == Charset::decGraphics || m_modes.insert) {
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
        while (m_cursorColumn < m_columns - 1 && !m_tabStops.isStop(m_cursorColumn)) ++m_cursorColumn;
    }
}

void VtScreen::backTab(int count) {
    m_wrapPending = false;
    while (count-- > 0 && m_cursorColumn > 0) {
        --m_cursorColumn;
        while (m_cursorColumn > 0 && !m_tabStops.isStop(m_cursorColumn)) --m_cursorColumn;
    }
}

void VtScreen::setTabStop() { m_tabStops.set(m_cursorColumn); }
void VtScreen::clearTabStop() { m_tabStops.clear(m_cursorColumn); }
void VtScreen::clearAllTabStops() { m_tabStops.clearAll(); }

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

void VtScreen::eraseRows(int from, int to) { activeBuffer().clearRows(from, to, m_pen.background); }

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
    VtScreenBuffer& buffer = activeBuffer();
    // Lines leaving the top of the screen go to scrollback, as on any terminal
    // whose region starts at the first row.
    if (keepInScrollback && top == 0 && !m_alternateActive && m_scrollbackLimit > 0) {
        for (int row = 0; row < count; ++row) m_scrollback.push(buffer.row(row));
    }
    buffer.rotateUp(top, bottom, count);
    forgetCursorLine();
    for (int row = bottom - count + 1; row <= bottom; ++row) buffer.row(row).clear(m_pen.background);
}

void VtScreen::scrollRegionDown(int top, int bottom, int count) {
    count = std::min(count, bottom - top + 1);
    if (count <= 0) return;
    VtScreenBuffer& buffer = activeBuffer();
    buffer.rotateDown(top, bottom, count);
    forgetCursorLine();
    for (int row = top; row < top + count; ++row) buffer.row(row).clear(m_pen.background);
}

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
    VtScreenBuffer& buffer = activeBuffer();
    for (int row = 0; row < m_rows; ++row) {
        VtLine& line = buffer.row(row);
        line.clear(VtColor());
        line.fill(0, m_columns, VtCell(U'E', VtPen()));
    }
    m_modes.origin = false;
    setCursor(0, 0);
}

// --- Cursor state, modes, screens -------------------------------------------

void VtScreen::saveCursor() {
    activeBuffer().saved() = {m_cursorRow, m_cursorColumn, m_wrapPending, m_modes.origin, m_pen, m_charsets};
}

void VtScreen::restoreCursor() {
    const VtSavedCursor& saved = activeBuffer().saved();
    m_cursorRow = clampRow(saved.row);
    m_cursorColumn = clampColumn(saved.column);
    m_wrapPending = saved.wrapPending && m_modes.autoWrap && m_cursorColumn == m_columns - 1;
    m_modes.origin = saved.origin;
    m_pen = saved.pen;
    m_charsets = saved.charsets;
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
    if (slot == 0 || slot == 1) m_charsets.slots[std::size_t(slot)] = charset;
}

void VtScreen::selectCharset(int slot) {
    if (slot == 0 || slot == 1) m_charsets.active = slot;
}

void VtScreen::enterAlternateScreen(bool clear) {
    // Most terminals never show it: its rows are made the first time it is entered.
    if (m_alternate.rowCount() == 0) m_alternate = VtScreenBuffer(m_columns, m_rows);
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
        VtSavedCursor& saved = m_alternate.saved();
        if (m_alternateActive && m_wrapPending) {
            ++m_cursorColumn;
            m_wrapPending = false;
        }
        if (saved.wrapPending && saved.column == m_columns - 1) {
            ++saved.column;
            saved.wrapPending = false;
        }
    }
    m_primary.resize(columns, rows, m_alternateActive ? nullptr : &m_cursorRow, &m_scrollback);
    if (m_alternate.rowCount() > 0)
        m_alternate.resize(columns, rows, m_alternateActive ? &m_cursorRow : nullptr, nullptr);
    m_columns = columns;
    m_rows = rows;
    m_tabStops.resize(m_columns);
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

void VtScreen::reflowPrimary(int columns) {
    const bool active = !m_alternateActive;
    VtSavedCursor& saved = m_primary.saved();
    std::vector<VtReflow::Position> positions;
    if (active) positions.push_back({m_cursorRow, m_cursorColumn, m_wrapPending});
    positions.push_back({saved.row, saved.column, saved.wrapPending});
    VtReflow reflow(std::move(m_scrollback), m_primary.takeLines(), m_columns, columns, m_modes.autoWrap);
    reflow.run(positions);
    m_scrollback = reflow.takeHistory();
    m_primary.setLines(reflow.takeScreen());
    if (active) {
        m_cursorRow = positions.front().row;
        m_cursorColumn = positions.front().column;
        m_wrapPending = positions.front().wrapPending;
    }
    saved.row = positions.back().row;
    saved.column = positions.back().column;
    saved.wrapPending = positions.back().wrapPending;
}

void VtScreen::setScrollbackLimit(int lines) {
    m_scrollbackLimit = std::max(lines, 0);
    m_scrollback.setLimit(m_scrollbackLimit);
}

void VtScreen::clearScrollback() { m_scrollback.clear(); }

void VtScreen::reset() {
    m_alternateActive = false;
    forgetCursorLine();
    m_primary.reset();
    m_alternate.reset();
    m_cursorRow = 0;
    m_cursorColumn = 0;
    m_wrapPending = false;
    m_pen = {};
    m_modes = {};
    m_scrollTop = 0;
    m_scrollBottom = m_rows - 1;
    m_tabStops.reset();
    m_charsets = {};
    m_lastPrinted = 0;
    m_lastPrintedWidth = 1;
    m_lastPrintedRow = -1;
    m_lastPrintedColumn = -1;
    m_cursorAfterLastPrint = -1;
}

}  // namespace qm
