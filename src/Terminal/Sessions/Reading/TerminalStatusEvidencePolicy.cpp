#include "Terminal/Sessions/Reading/TerminalStatusEvidencePolicy.h"

#include <algorithm>

#include <QHash>
#include <QVarLengthArray>

namespace qm::TerminalStatusEvidencePolicy {
namespace {

// Any code point other than U+0000; only zero units decode to it.
bool hasScalar(const QString& character) {
    return std::any_of(character.cbegin(), character.cend(), [](QChar unit) { return unit.unicode() != 0; });
}

using Exclusions = QHash<int, QList<TerminalIndexRange>>;

Exclusions exclusionsByRow(const QList<TerminalComposerCellSpan>& excluding) {
    Exclusions excludedByRow;
    for (const TerminalComposerCellSpan& span : excluding) excludedByRow[span.row].append(span.columns);
    return excludedByRow;
}

QList<const TerminalStyledRow*> sortedByRow(const QList<TerminalStyledRow>& rows) {
    QList<const TerminalStyledRow*> sorted;
    sorted.reserve(rows.size());
    for (const TerminalStyledRow& row : rows) sorted.append(&row);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TerminalStyledRow* a, const TerminalStyledRow* b) { return a->row < b->row; });
    return sorted;
}

// The row's characters, a blank for each empty or excluded cell, trimmed as QString::trimmed trims.
QString renderedRow(const TerminalStyledRow& row, const QList<TerminalIndexRange>& excluded) {
    if (row.cells.isEmpty()) return QString();
    QVarLengthArray<QChar, 512> text(row.cells.size());
    QChar* out = text.data();
    qsizetype length = 0;
    for (int column = 0; column < row.cells.size(); ++column) {
        const QString& character = row.cells[column].character;
        if (character.size() == 1 && excluded.isEmpty()) {
            const QChar unit = character.front();
            out[length++] = unit.isNull() ? QChar(QLatin1Char(' ')) : unit;
            continue;
        }
        const bool inComposer =
            std::any_of(excluded.begin(), excluded.end(),
                        [column](const TerminalIndexRange& range) { return range.contains(column); });
        if (inComposer || !hasScalar(character)) {
            out[length++] = QLatin1Char(' ');
            continue;
        }
        if (length + character.size() > text.size()) {
            text.resize(length + character.size() + row.cells.size() - column);
            out = text.data();
        }
        for (const QChar unit : character) out[length++] = unit;
    }
    qsizetype begin = 0;
    qsizetype end = length;
    while (begin < end && out[begin].isSpace()) ++begin;
    while (end > begin && out[end - 1].isSpace()) --end;
    return QString(out + begin, end - begin);
}

}  // namespace

QStringList renderedRows(const QList<TerminalStyledRow>& rows, const QList<TerminalComposerCellSpan>& excluding) {
    const Exclusions excludedByRow = exclusionsByRow(excluding);
    QStringList rendered;
    rendered.reserve(rows.size());
    for (const TerminalStyledRow* row : sortedByRow(rows))
        rendered.append(renderedRow(*row, excludedByRow.value(row->row)));
    return rendered;
}

QStringList renderedRows(const QList<TerminalStyledRow>& rows, const QList<TerminalComposerCellSpan>& excluding,
                         const QStringList& unexcluded) {
    if (excluding.isEmpty() && unexcluded.size() == rows.size()) return unexcluded;
    const Exclusions excludedByRow = exclusionsByRow(excluding);
    const QList<const TerminalStyledRow*> sorted = sortedByRow(rows);
    QStringList rendered;
    rendered.reserve(sorted.size());
    for (qsizetype index = 0; index < sorted.size(); ++index) {
        const TerminalStyledRow& row = *sorted[index];
        const auto excluded = excludedByRow.constFind(row.row);
        if (excluded == excludedByRow.cend() && index < unexcluded.size())
            rendered.append(unexcluded[index]);
        else
            rendered.append(
                renderedRow(row, excluded == excludedByRow.cend() ? QList<TerminalIndexRange>() : *excluded));
    }
    return rendered;
}

}  // namespace qm::TerminalStatusEvidencePolicy
