#pragma once

#include <cassert>
#include <cstddef>

#include <QString>

#include "Vt/VtCell.h"
#include "Vt/VtCharsets.h"
#include "Vt/VtLine.h"
#include "Vt/VtModes.h"
#include "Vt/VtScreenBuffer.h"
#include "Vt/VtScrollback.h"
#include "Vt/VtTabStops.h"

namespace qm {

// A place in the whole buffer: scrollback rows first (row 0 is the oldest
// kept line), then the rows of the screen.
struct VtBufferPosition {
    int column = 0;
    int row = 0;
    friend bool operator==(const VtBufferPosition&, const VtBufferPosition&) = default;
};

// The character grid of a terminal: the primary screen with its scrollback,
// the alternate screen, the cursor, the pen, scroll region, tab stops and
// modes. It knows nothing of bytes; VtEmulator drives it. Rows and columns
// count from 0; "row" alone means a row of the visible screen.
class VtScreen {
public:
    static constexpr int defaultScrollbackLimit = 10'000;

    using Charset = VtCharset;

    VtScreen(int columns, int rows, int scrollbackLimit = defaultScrollbackLimit);
    // Not copied: the screen keeps a pointer into its own rows.
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    // --- Reading -----------------------------------------------------------

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int cursorRow() const { return m_cursorRow; }
    int cursorColumn() const { return m_cursorColumn; }
    // The last column was written and the next character goes to a new row.
    bool isWrapPending() const { return m_wrapPending; }
    const VtModes& modes() const { return m_modes; }
    const VtPen& pen() const { return m_pen; }
    bool isAlternateScreen() const { return m_alternateActive; }
    int scrollTop() const { return m_scrollTop; }
    int scrollBottom() const { return m_scrollBottom; }

    const VtLine& line(int row) const { return activeBuffer().row(row); }
    VtCell cell(int row, int column) const { return line(row).cellAt(column); }
    QString cellText(int row, int column) const { return line(row).cellText(column); }
    // The row's text without trailing blanks; a wide character appears once.
    QString rowText(int row) const { return line(row).text(); }
    bool rowHasContent(int row) const { return line(row).hasContent(); }
    // The row continues the one above it (the text wrapped at the right edge).
    bool isRowWrapped(int row) const { return line(row).isWrapped(); }
    // Every visible row's text, joined with line feeds.
    QString visibleText() const;

    // Scrollback belongs to the primary screen; while the alternate screen
    // shows, the buffer is that screen alone.
    int scrollbackLength() const { return m_alternateActive ? 0 : int(m_scrollback.size()); }
    int scrollbackLimit() const { return m_scrollbackLimit; }
    // Buffer row of the visible screen's first row.
    int topVisibleRow() const { return scrollbackLength(); }
    int bufferRowCount() const { return scrollbackLength() + m_rows; }
    // A copy of the row: scrollback rows are kept in a compact form.
    VtLine bufferLine(int bufferRow) const;
    bool isBufferRowWrapped(int bufferRow) const;
    // Text from one buffer position to another, both cells included. A line
    // break stands between rows unless the later row is a wrapped
    // continuation; blanks before a line break are left out.
    QString text(VtBufferPosition from, VtBufferPosition to) const;

    // --- Writing (the emulator's operations) -------------------------------

    void print(const char32_t* codePoints, std::size_t count);
    // Prints printable ASCII bytes (0x20-0x7E).
    void printAscii(const char* bytes, std::size_t count) {
        // Most runs are a word that fits on the cursor's row and cuts no wide
        // character: written here, inline in the parser's loop.
        const int column = m_cursorColumn;
        if (count == 0 || m_wrapPending || count > std::size_t(m_columns - column) || m_modes.insert ||
            m_charsets.current() != Charset::ascii) {
            printAsciiAnywhere(bytes, count);
            return;
        }
        VtLine& line = cursorLine();
        VtCell* cells = line.data();
        const int last = column + int(count) - 1;
        // Printing mostly goes on past the row's extent, where no cell holds
        // half of a wide character: the two cells need not be read there.
        if (column < line.extent() &&
            ((cells[column].packed() | cells[last].packed()) & (VtCell::wideFlag | VtCell::wideTrailerFlag))) {
            printAsciiAnywhere(bytes, count);
            return;
        }
        VtCell::writeNarrow(cells + column, bytes, count, m_pen);
        line.noteWritten(column, last + 1, m_pen);
        m_lastPrinted = char32_t(std::uint8_t(bytes[count - 1]));
        m_lastPrintedWidth = 1;
        m_cursorColumn = last + 1;
        if (m_cursorColumn >= m_columns) {
            m_cursorColumn = m_columns - 1;
            m_wrapPending = m_modes.autoWrap;
        }
        m_lastPrintedRow = m_cursorRow;
        m_lastPrintedColumn = last;
        m_cursorAfterLastPrint = m_cursorColumn;
    }
    // Prints the last printed character `count` more times.
    void repeatLastCharacter(int count);

    void carriageReturn();
    void lineFeed();      // index, plus a carriage return in new-line mode
    void index();         // down one row, scrolling at the region's bottom
    void reverseIndex();  // up one row, scrolling at the region's top
    void nextLine();      // carriage return and index
    void backspace();
    void tab(int count);
    void backTab(int count);
    void setTabStop();
    void clearTabStop();
    void clearAllTabStops();

    void cursorUp(int count);
    void cursorDown(int count);
    void cursorForward(int count);
    void cursorBackward(int count);
    // Row and column from 0; the row counts from the region's top in origin mode.
    void setCursor(int row, int column);
    void setCursorRow(int row);
    void setCursorColumn(int column);
    // The cursor row as a report gives it: relative to the region in origin mode.
    int reportedCursorRow() const;

    void eraseInDisplay(int mode);
    void eraseInLine(int mode);
    void eraseCharacters(int count);
    void insertCharacters(int count);
    void deleteCharacters(int count);
    void insertLines(int count);
    void deleteLines(int count);
    void scrollUp(int count);
    void scrollDown(int count);
    // Rows from 0, both included; an empty or inverted region is refused.
    void setScrollRegion(int top, int bottom);
    void fillWithE();  // the screen alignment test

    void saveCursor();
    void restoreCursor();

    void setPen(const VtPen& pen) { m_pen = pen; }
    VtModes& mutableModes() { return m_modes; }
    void setOriginMode(bool on);
    void setAutoWrap(bool on);
    void designateCharset(int slot, Charset charset);
    void selectCharset(int slot);

    void enterAlternateScreen(bool clear);
    void leaveAlternateScreen(bool clear);

    void resize(int columns, int rows);
    void setScrollbackLimit(int lines);
    void clearScrollback();
    // Back to the state of a new screen; scrollback is kept.
    void reset();

private:
    VtScreenBuffer& activeBuffer() { return m_alternateActive ? m_alternate : m_primary; }
    const VtScreenBuffer& activeBuffer() const { return m_alternateActive ? m_alternate : m_primary; }
    // The cursor's row, looked up again only once the cursor changed rows or
    // the rows moved (forgetCursorLine()).
    VtLine& cursorLine() {
        if (m_cursorLineRow != m_cursorRow) [[unlikely]] {
            m_cursorLine = &activeBuffer().row(m_cursorRow);
            m_cursorLineRow = m_cursorRow;
        }
        assert(m_cursorLine == &activeBuffer().row(m_cursorRow));
        return *m_cursorLine;
    }
    void forgetCursorLine() { m_cursorLineRow = -1; }
    void printAsciiAnywhere(const char* bytes, std::size_t count);

    void putCharacter(char32_t codePoint, int width);
    // Writes characters one column wide from the cursor on, wrapping as
    // needed; `Character` is char for ASCII, char32_t otherwise.
    template <typename Character>
    void printNarrow(const Character* characters, std::size_t count);
    void combine(char32_t codePoint);
    void wrapToNextLine();
    // Rows leaving a region that starts at the first row go to scrollback
    // unless `keepInScrollback` is false.
    void scrollRegionUp(int top, int bottom, int count, bool keepInScrollback = true);
    void scrollRegionDown(int top, int bottom, int count);
    void eraseCells(VtLine& line, int from, int to);
    void eraseRows(int from, int to);
    // Lays the primary screen's logical lines and scrollback out again in
    // `columns`, carrying the cursors along; the screen may come out with more
    // or fewer rows than it shows, which resizing the buffer then fits.
    void reflowPrimary(int columns);
    int clampRow(int row) const;
    int clampColumn(int column) const;
    bool cursorInScrollRegion() const { return m_cursorRow >= m_scrollTop && m_cursorRow <= m_scrollBottom; }

    int m_columns;
    int m_rows;
    int m_scrollbackLimit;
    VtScreenBuffer m_primary;
    VtScreenBuffer m_alternate;  // no rows until first entered
    VtScrollback m_scrollback;
    bool m_alternateActive = false;

    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_wrapPending = false;
    VtPen m_pen;
    VtModes m_modes;
    int m_scrollTop = 0;
    int m_scrollBottom = 0;
    VtTabStops m_tabStops;
    VtCharsets m_charsets;
    char32_t m_lastPrinted = 0;
    int m_lastPrintedWidth = 1;
    int m_lastPrintedRow = -1;
    int m_lastPrintedColumn = -1;
    int m_cursorAfterLastPrint = -1;
    VtLine* m_cursorLine = nullptr;
    int m_cursorLineRow = -1;
};

}  // namespace qm
