#include "Terminal/Sessions/Delivery/TerminalDraftIdentityPolicy.h"

#include <algorithm>

#include <QHash>
#include <QSet>
#include <QStringList>

#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderPolicy.h"
#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"

namespace qm::TerminalDraftIdentityPolicy {
namespace {

using Rows = QList<TerminalStyledRow>;
using TerminalAuthoredDraftRenderPolicy::appendField;
using TerminalAuthoredDraftRenderPolicy::firstVisibleColumn;
using TerminalAuthoredDraftRenderPolicy::lastVisibleColumn;

const TerminalStyledRow* firstRowNumbered(const Rows& rows, int number) {
    for (const TerminalStyledRow& row : rows) {
        if (row.row == number) return &row;
    }
    return nullptr;
}

bool startsWithGlyph(const TerminalStyledRow& row, const QSet<QString>& glyphs) {
    const std::optional<int> first = firstVisibleColumn(row);
    return first && glyphs.contains(row.cells[*first].character);
}

bool hasAgentGlyphRules(AgentKind agent) { return !TerminalPromptGlyphPolicy::glyphs(agent).isEmpty(); }

// The rows of the draft the cursor stands after: its glyph row, or the
// soft-wrapped line that a glyph row begins.
std::optional<Rows> semanticComposerRows(AgentKind agent, int cursorRow, int cursorColumn, const Rows& rows) {
    if (!hasAgentGlyphRules(agent)) return std::nullopt;
    QSet<int> numbers;
    for (const TerminalStyledRow& row : rows) {
        if (numbers.contains(row.row)) return std::nullopt;
        numbers.insert(row.row);
    }
    const TerminalStyledRow* cursor = firstRowNumbered(rows, cursorRow);
    if (!cursor) return std::nullopt;
    const std::optional<int> last = lastVisibleColumn(*cursor);
    if (!last || cursorColumn < *last + 1) return std::nullopt;

    const QSet<QString> glyphs = TerminalPromptGlyphPolicy::glyphs(agent);
    if (!cursor->isWrappedContinuation && startsWithGlyph(*cursor, glyphs)) return Rows{*cursor};
    if (!cursor->isWrappedContinuation) return std::nullopt;

    Rows chain{*cursor};
    while (chain.first().isWrappedContinuation) {
        const TerminalStyledRow* above = firstRowNumbered(rows, chain.first().row - 1);
        if (!above) return std::nullopt;
        chain.prepend(*above);
    }
    if (chain.size() < 2 || !startsWithGlyph(chain.first(), glyphs)) return std::nullopt;
    const TerminalStyledRow* lastGlyphRow = nullptr;
    for (const TerminalStyledRow& row : rows) {
        if (row.row <= cursorRow && !row.isWrappedContinuation && startsWithGlyph(row, glyphs)) lastGlyphRow = &row;
    }
    if (!lastGlyphRow || lastGlyphRow->row != chain.first().row) return std::nullopt;
    return chain;
}

QString withoutNulCells(const QList<TerminalStyledCell>& cells, int from, int through) {
    QString text;
    for (int column = from; column <= through; ++column) {
        const QString& character = cells[column].character;
        const QList<uint> scalars = character.toUcs4();
        if (std::all_of(scalars.begin(), scalars.end(), [](uint scalar) { return scalar == 0; })) continue;
        text.append(character);
    }
    return text;
}

std::optional<QString> canonicalComposerContent(AgentKind agent, const Rows& composerRows, const Rows& allRows,
                                                const std::optional<QList<TerminalComposerCellSpan>>& spans) {
    QString content;
    if (spans && !spans->isEmpty()) {
        QHash<int, const TerminalStyledRow*> index;
        for (const TerminalStyledRow& row : allRows) {
            if (!index.contains(row.row)) index.insert(row.row, &row);
        }
        QList<TerminalComposerCellSpan> ordered = *spans;
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.row != b.row ? a.row < b.row : a.columns.lower < b.columns.lower;
        });
        for (const TerminalComposerCellSpan& span : ordered) {
            const TerminalStyledRow* row = index.value(span.row);
            if (!row) return std::nullopt;
            const int count = int(row->cells.size());
            const int lower = std::clamp(span.columns.lower, 0, count);
            const int upper = std::clamp(span.columns.upper, 0, count);
            if (lower >= upper) return std::nullopt;
            content += withoutNulCells(row->cells, lower, upper - 1);
        }
        return content;
    }

    if (!hasAgentGlyphRules(agent)) return std::nullopt;
    const QSet<QString> glyphs = TerminalPromptGlyphPolicy::glyphs(agent);
    for (qsizetype index = 0; index < composerRows.size(); ++index) {
        const TerminalStyledRow& row = composerRows[index];
        const std::optional<int> first = firstVisibleColumn(row);
        const std::optional<int> last = lastVisibleColumn(row);
        if (row.cells.isEmpty() || !first || !last) return std::nullopt;
        if (index == 0) {
            if (!glyphs.contains(row.cells[*first].character) || *first >= *last) return std::nullopt;
            content += withoutNulCells(row.cells, *first + 1, *last);
        } else {
            content += withoutNulCells(row.cells, 0, *last);
        }
    }
    return content;
}

QString digestIdentity(const QString& prefix, const QStringList& fields) {
    QByteArray record;
    for (const QString& field : fields) appendField(field, record);
    return prefix + QLatin1Char(':') + TerminalAuthoredDraftRenderPolicy::hexDigest(record);
}

}  // namespace

std::optional<QString> identity(const QString& salt, const QString& sessionID, AgentKind agent,
                                std::uint64_t editorMutationGeneration, int cursorRow, int cursorColumn,
                                const QList<TerminalStyledRow>& rows,
                                const std::optional<QList<TerminalComposerCellSpan>>& composerSpans) {
    if (salt.isEmpty() || sessionID.isEmpty()) return std::nullopt;
    Rows composerRows;
    if (composerSpans && !composerSpans->isEmpty()) {
        QSet<int> spanRows;
        for (const TerminalComposerCellSpan& span : *composerSpans) spanRows.insert(span.row);
        for (const TerminalStyledRow& row : rows) {
            if (spanRows.contains(row.row)) composerRows.append(row);
        }
        std::stable_sort(composerRows.begin(), composerRows.end(),
                         [](const auto& a, const auto& b) { return a.row < b.row; });
        if (composerRows.size() != spanRows.size()) return std::nullopt;
    } else {
        auto semantic = semanticComposerRows(agent, cursorRow, cursorColumn, rows);
        if (!semantic) return std::nullopt;
        composerRows = std::move(*semantic);
    }
    if (composerRows.isEmpty()) return std::nullopt;
    const std::optional<QString> content = canonicalComposerContent(agent, composerRows, rows, composerSpans);
    if (!content || content->isEmpty()) return std::nullopt;
    const QString prefix = QStringLiteral("terminal-draft-v2");
    return digestIdentity(
        prefix, {prefix, salt, sessionID, rawValue(agent), QString::number(editorMutationGeneration), *content});
}

std::optional<QString> authoredIdentity(const QString& salt, const QString& nonce, const QString& sessionID,
                                        AgentKind agent, std::uint64_t editorMutationGeneration) {
    if (salt.isEmpty() || nonce.isEmpty() || sessionID.isEmpty()) return std::nullopt;
    const QString prefix = QStringLiteral("terminal-authored-draft-v1");
    return digestIdentity(prefix,
                          {prefix, salt, nonce, sessionID, rawValue(agent), QString::number(editorMutationGeneration)});
}

}  // namespace qm::TerminalDraftIdentityPolicy
