#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "Vt/VtCell.h"

namespace qm {

// One row of cells. A row in scrollback may be shorter than the screen is wide:
// trailing blanks are not stored there, and missing cells read as blanks.
// The row also keeps, as it is written, how far its written cells reach and
// its runs of equal pens, so that scrollback takes it in without reading
// every cell; code that writes through operator[] or data() reports what it
// wrote (noteWritten, forgetRuns).
class VtLine {
public:
    VtLine() = default;
    VtLine(int columns, VtColor background);
    VtLine(const VtLine& other);
    VtLine& operator=(const VtLine& other);
    VtLine(VtLine&&) noexcept = default;
    VtLine& operator=(VtLine&&) noexcept = default;

    int size() const { return int(m_cells.size()); }
    const VtCell& operator[](int column) const { return m_cells[std::size_t(column)]; }
    VtCell& operator[](int column) { return m_cells[std::size_t(column)]; }
    // A blank for columns past the stored cells.
    VtCell cellAt(int column) const;
    VtCell* data() { return m_cells.data(); }

    // This row continues the row above it: the text ran past the right edge.
    bool isWrapped() const { return m_wrapped; }
    void setWrapped(bool wrapped) { m_wrapped = wrapped; }

    // Every cell from this column on is a never-written blank.
    int extent() const { return m_extent; }

    // Whether any cell was written since the row was last cleared.
    bool hasContent() const;

    // The characters of a cell: its code point, a combining sequence, or "" for
    // an empty cell and the second half of a wide character.
    std::u32string cellCodePoints(int column) const;
    QString cellText(int column) const;

    // Adds a combining code point to the character in `column`; an empty
    // cell takes it on a space.
    void appendCombining(int column, char32_t codePoint);

    // Text of the columns [from, to); empty cells read as spaces.
    QString text(int from, int to) const;
    // The whole row with trailing blanks left out.
    QString text() const;
    int lengthWithoutTrailingBlanks() const;

    void clear(VtColor background);
    void resize(int columns, VtColor background);
    void fill(int from, int to, const VtCell& cell);
    // Puts the cell `sourceColumn` of `source` in `column`, its combining
    // sequence with it.
    void copyCell(int column, const VtLine& source, int sourceColumn);

    // Drops cluster entries that no cell refers to any more.
    void collectClusters();

    // Cells [from, to) were written through operator[] or data(), all with `pen`.
    void noteWritten(int from, int to, const VtPen& pen) {
        // Most writes go on from the last written cell.
        if (from == m_extent && from > 0 && from < to && m_runsKnown) {
            if (m_runs.back().pen != pen) m_runs.push_back({from, pen});
            m_extent = to;
            return;
        }
        noteWrittenAnywhere(from, to, pen);
    }
    // Cells were written or moved in a way noteWritten() cannot tell.
    void forgetRuns();

private:
    friend class VtCompactLine;
    friend class VtScrollback;

    // A stretch of cells with one pen, up to the next run or the extent.
    struct PenRun {
        int start;
        VtPen pen;
    };

    void noteWrittenAnywhere(int from, int to, const VtPen& pen);
    // Cells [from, to) were set to never-written blanks.
    void noteErased(int from, int to);
    void appendRun(int start, const VtPen& pen);
    void dropRunsFrom(int column);
    // Whether the extent and runs tell the cells as they are (a check for debug builds).
    bool tracksCells() const;

    std::vector<VtCell> m_cells;
    std::unique_ptr<std::vector<std::u32string>> m_clusters;
    // Every cell from here on is a never-written blank.
    int m_extent = 0;
    // While m_runsKnown: the pens of cells [0, m_extent), neighbours differing.
    std::vector<PenRun> m_runs;
    bool m_runsKnown = true;
    bool m_wrapped = false;
};

}  // namespace qm
