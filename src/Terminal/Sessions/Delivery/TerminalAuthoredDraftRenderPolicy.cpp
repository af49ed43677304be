#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderPolicy.h"

#include <algorithm>
#include <cstdint>

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"

namespace qm::TerminalAuthoredDraftRenderPolicy {
namespace {

bool isBlankScalar(char32_t scalar) { return scalar == 0 || QChar::isSpace(scalar); }

QHash<int, const TerminalStyledRow*> rowsByNumber(const QList<TerminalStyledRow>& rows) {
    QHash<int, const TerminalStyledRow*> index;
    for (const TerminalStyledRow& row : rows) {
        if (!index.contains(row.row)) index.insert(row.row, &row);
    }
    return index;
}

bool hasUniqueRowNumbers(const QList<TerminalStyledRow>& rows) {
    QSet<int> seen;
    for (const TerminalStyledRow& row : rows) {
        if (seen.contains(row.row)) return false;
        seen.insert(row.row);
    }
    return true;
}

}  // namespace

void appendField(QByteArrayView field, QByteArray& record) {
    const auto size = std::uint64_t(field.size());
    for (int shift = 56; shift >= 0; shift -= 8) record.append(char((size >> shift) & 0xFF));
    record.append(field);
}

void appendField(const QString& field, QByteArray& record) { appendField(QByteArrayView(field.toUtf8()), record); }

QString hexDigest(const QByteArray& record) {
    return QString::fromLatin1(QCryptographicHash::hash(record, QCryptographicHash::Sha256).toHex());
}

bool isVisible(const TerminalStyledCell& cell) {
    const QList<uint> scalars = cell.character.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint scalar) { return !isBlankScalar(scalar); });
}

std::optional<int> firstVisibleColumn(const TerminalStyledRow& row) {
    for (int column = 0; column < row.cells.size(); ++column) {
        if (isVisible(row.cells[column])) return column;
    }
    return std::nullopt;
}

std::optional<int> lastVisibleColumn(const TerminalStyledRow& row) {
    for (int column = int(row.cells.size()) - 1; column >= 0; --column) {
        if (isVisible(row.cells[column])) return column;
    }
    return std::nullopt;
}

QByteArray canonicalData(const QString& characters) {
    QString kept;
    for (const char32_t scalar : characters.toUcs4()) {
        if (!isBlankScalar(scalar)) kept.append(QString::fromUcs4(&scalar, 1));
    }
    return kept.toUtf8();
}

QByteArray canonicalData(const QList<TerminalStyledRow>& rows, const QList<TerminalComposerCellSpan>& spans) {
    const auto index = rowsByNumber(rows);
    QList<TerminalComposerCellSpan> ordered = spans;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.row != b.row ? a.row < b.row : a.columns.lower < b.columns.lower;
    });
    QString characters;
    for (const TerminalComposerCellSpan& span : ordered) {
        const TerminalStyledRow* row = index.value(span.row);
        if (!row) continue;
        const int upper = std::min(span.columns.upper, int(row->cells.size()));
        for (int column = std::max(span.columns.lower, 0); column < upper; ++column)
            characters.append(row->cells[column].character);
    }
    return canonicalData(characters);
}

std::optional<TerminalAuthoredDraftRenderSegment> segment(const QString& salt, const QByteArray& data) {
    if (salt.isEmpty() || data.isEmpty()) return std::nullopt;
    QByteArray record;
    appendField(QStringLiteral("terminal-authored-render-v1"), record);
    appendField(salt, record);
    appendField(QByteArrayView(data), record);
    return TerminalAuthoredDraftRenderSegment{data.size(), hexDigest(record)};
}

std::optional<QList<TerminalComposerCellSpan>> explicitCodexComposerSpans(
    const QString& salt, const QList<TerminalStyledRow>& rows, int cursorRow, int cursorColumn,
    const QList<TerminalAuthoredDraftRenderSegment>& expectedSegments) {
    if (salt.isEmpty() || expectedSegments.isEmpty() || !hasUniqueRowNumbers(rows)) return std::nullopt;
    const auto index = rowsByNumber(rows);

    const TerminalStyledRow* cursor = index.value(cursorRow);
    if (!cursor) return std::nullopt;
    const std::optional<int> cursorLast = lastVisibleColumn(*cursor);
    if (!cursorLast || *cursorLast >= cursorColumn) return std::nullopt;

    const QSet<QString> glyphs = TerminalPromptGlyphPolicy::glyphs(AgentKind::codex);
    const TerminalStyledRow* glyphRow = nullptr;
    int glyphColumn = 0;
    for (const TerminalStyledRow& row : rows) {
        if (row.row > cursorRow || row.isWrappedContinuation) continue;
        const std::optional<int> first = firstVisibleColumn(row);
        if (!first || !glyphs.contains(row.cells[*first].character)) continue;
        if (!glyphRow || row.row > glyphRow->row) {
            glyphRow = &row;
            glyphColumn = *first;
        }
    }
    // A single-row composer is the style rules' business.
    if (!glyphRow || cursorRow <= glyphRow->row) return std::nullopt;

    // Typed text, not a muted suggestion, must follow the glyph.
    std::optional<int> textStart;
    for (int column = glyphColumn + 1; column < glyphRow->cells.size(); ++column) {
        if (isVisible(glyphRow->cells[column])) {
            textStart = column;
            break;
        }
    }
    if (!textStart) return std::nullopt;
    const TerminalStyledCell& text = glyphRow->cells[*textStart];
    const TerminalStyledCell& glyph = glyphRow->cells[glyphColumn];
    if (text.isDim) return std::nullopt;
    if (text.foregroundSignature && glyph.foregroundSignature &&
        *text.foregroundSignature != *glyph.foregroundSignature)
        return std::nullopt;

    QList<TerminalComposerCellSpan> spans;
    for (int number = glyphRow->row; number <= cursorRow; ++number) {
        const TerminalStyledRow* row = index.value(number);
        if (!row) return std::nullopt;
        const std::optional<int> last = lastVisibleColumn(*row);
        if (!last) return std::nullopt;
        const int lower = number == glyphRow->row ? glyphColumn + 1 : 0;
        if (lower >= *last + 1) return std::nullopt;
        spans.append(TerminalComposerCellSpan{number, {lower, *last + 1}});
    }

    const QByteArray data = canonicalData(rows, spans);
    qsizetype expectedBytes = 0;
    for (const auto& expected : expectedSegments) {
        if (expected.canonicalByteCount < 0) return std::nullopt;
        expectedBytes += expected.canonicalByteCount;
    }
    if (expectedBytes != data.size()) return std::nullopt;
    qsizetype offset = 0;
    for (const auto& expected : expectedSegments) {
        const auto piece = segment(salt, data.mid(offset, expected.canonicalByteCount));
        if (!piece || *piece != expected) return std::nullopt;
        offset += expected.canonicalByteCount;
    }
    return spans;
}

}  // namespace qm::TerminalAuthoredDraftRenderPolicy
