#include "Terminal/TerminalStatusEvidencePolicy.h"

#include <algorithm>

#include <QHash>

namespace qm::TerminalStatusEvidencePolicy {
namespace {

bool hasScalar(const QString& character) {
    for (const char32_t codePoint : character.toUcs4()) {
        if (codePoint != 0) return true;
    }
    return false;
}

}  // namespace

QStringList renderedRows(const QList<TerminalStyledRow>& rows, const QList<TerminalComposerCellSpan>& excluding) {
    QHash<int, QList<TerminalIndexRange>> excludedByRow;
    for (const TerminalComposerCellSpan& span : excluding) excludedByRow[span.row].append(span.columns);

    QList<const TerminalStyledRow*> sorted;
    sorted.reserve(rows.size());
    for (const TerminalStyledRow& row : rows) sorted.append(&row);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TerminalStyledRow* a, const TerminalStyledRow* b) { return a->row < b->row; });

    QStringList rendered;
    rendered.reserve(sorted.size());
    for (const TerminalStyledRow* row : sorted) {
        const QList<TerminalIndexRange> excluded = excludedByRow.value(row->row);
        QString text;
        for (int column = 0; column < row->cells.size(); ++column) {
            const bool inComposer = std::any_of(excluded.begin(), excluded.end(),
                                                [column](const TerminalIndexRange& range) { return range.contains(column); });
            const QString& character = row->cells[column].character;
            if (!inComposer && hasScalar(character)) text.append(character);
            else text.append(QLatin1Char(' '));
        }
        rendered.append(text.trimmed());
    }
    return rendered;
}

}  // namespace qm::TerminalStatusEvidencePolicy
