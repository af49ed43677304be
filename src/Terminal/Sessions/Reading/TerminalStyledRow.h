#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace qm {

// One screen cell as the composer readers see it.
struct TerminalStyledCell {
    // One grapheme; white space or U+0000 (or nothing) for a blank cell.
    QString character;
    bool isDim = false;
    // A text form of the foreground colour: equal exactly for equal colours.
    std::optional<QString> foregroundSignature;

    friend bool operator==(const TerminalStyledCell&, const TerminalStyledCell&) = default;
};

// One visible screen row; the list index of a cell is its column.
struct TerminalStyledRow {
    int row = 0;  // 0 = top visible row, the cursor row's numbering
    QList<TerminalStyledCell> cells;
    // The row continues the previous row's soft-wrapped line.
    bool isWrappedContinuation = false;

    friend bool operator==(const TerminalStyledRow&, const TerminalStyledRow&) = default;
};

// A half-open range of column or row indices.
struct TerminalIndexRange {
    int lower = 0;
    int upper = 0;

    bool contains(int index) const { return lower <= index && index < upper; }
    friend bool operator==(const TerminalIndexRange&, const TerminalIndexRange&) = default;
};

// A stretch of cells on one row that holds composer text.
struct TerminalComposerCellSpan {
    int row = 0;
    TerminalIndexRange columns;

    friend bool operator==(const TerminalComposerCellSpan&, const TerminalComposerCellSpan&) = default;
};

}  // namespace qm
