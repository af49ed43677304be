#include "Terminal/Sessions/Reading/TerminalEditorStylePolicy.h"

#include <algorithm>
#include <optional>

#include <QRegularExpression>
#include <QSet>

#include "Agents/Kinds/AgentProfile.h"
#include "Terminal/Sessions/Reading/AgentScreenRules.h"
#include "Terminal/Sessions/Reading/TerminalPromptGlyphPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"

namespace qm::TerminalEditorStylePolicy {
namespace {

using State = TerminalEditorContentState;
using Rows = QList<TerminalStyledRow>;

const QString kClaudeGlyph = QStringLiteral("\u276F");
const QString kClaudeHint = QStringLiteral("? for shortcuts");
const QString kOpenCodeFrameBar = QStringLiteral("\u2503");
// The bar and the box-drawing lines and corners that end Grok's composer text.
const QString kGrokBorders =
    QStringLiteral("|\u2502\u2503\u2506\u250A\u254E\u2570\u256F\u2500\u2501\u2504\u2508\u254C");

QRegularExpression pattern(const char* utf8) {
    return QRegularExpression(QString::fromUtf8(utf8), QRegularExpression::UseUnicodePropertiesOption);
}

bool isWhitespace(const TerminalStyledCell& cell) {
    const QString& text = cell.character;
    // Nearly every cell holds one unit; no surrogate half is white space.
    if (text.isEmpty()) return true;
    if (text.size() == 1) return text.front().isNull() || text.front().isSpace();
    for (const char32_t codePoint : text.toUcs4()) {
        if (codePoint != 0 && !QChar::isSpace(codePoint)) return false;
    }
    return true;
}

std::optional<int> firstNonWhitespaceColumn(const TerminalStyledRow& row) {
    for (int column = 0; column < row.cells.size(); ++column) {
        if (!isWhitespace(row.cells[column])) return column;
    }
    return std::nullopt;
}

std::optional<int> lastNonWhitespaceColumn(const TerminalStyledRow& row) {
    for (int column = int(row.cells.size()) - 1; column >= 0; --column) {
        if (!isWhitespace(row.cells[column])) return column;
    }
    return std::nullopt;
}

// Visible columns strictly between `after` and `before`.
QList<int> visibleColumns(const TerminalStyledRow& row, int after, int before) {
    QList<int> columns;
    for (int column = std::max(0, after + 1); column < std::min(before, int(row.cells.size())); ++column) {
        if (!isWhitespace(row.cells[column])) columns.append(column);
    }
    return columns;
}

QString rowText(const TerminalStyledRow& row) {
    QString text;
    for (const TerminalStyledCell& cell : row.cells) text.append(cell.character);
    return text;
}

// Row by row, so a phrase never spans two rows.
QString foldedScreenText(const Rows& rows) {
    QStringList folded;
    folded.reserve(rows.size());
    for (const TerminalStyledRow& row : rows) folded.append(TerminalReadinessPolicy::normalized(rowText(row)));
    return folded.join(QLatin1Char('\n'));
}

const TerminalStyledRow* findRow(const Rows& rows, int number) {
    for (const TerminalStyledRow& row : rows) {
        if (row.row == number) return &row;
    }
    return nullptr;
}

bool holdsAny(const TerminalStyledRow& row, int column, const QSet<QString>& glyphs) {
    return glyphs.contains(row.cells[column].character);
}

// The rows of the cursor's logical line, first row first; none when one is missing.
std::optional<QList<const TerminalStyledRow*>> lineChain(const Rows& rows, const TerminalStyledRow& cursor) {
    QList<const TerminalStyledRow*> chain{&cursor};
    while (chain.first()->isWrappedContinuation) {
        const TerminalStyledRow* above = findRow(rows, chain.first()->row - 1);
        if (!above) return std::nullopt;
        chain.prepend(above);
    }
    return chain;
}

// The colours of the hint text in the bottom-most row that shows it.
QSet<QString> foregroundSignatures(const QString& hint, const Rows& rows) {
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        QString text;
        QList<int> cellOfUnit;
        for (int column = 0; column < row->cells.size(); ++column) {
            text.append(row->cells[column].character);
            while (cellOfUnit.size() < text.size()) cellOfUnit.append(column);
        }
        const qsizetype start = text.indexOf(hint, 0, Qt::CaseInsensitive);
        if (start < 0) continue;
        const int first = cellOfUnit[start];
        const int last = cellOfUnit[start + hint.size() - 1];
        QSet<QString> signatures;
        for (int column = first; column <= last && column < row->cells.size(); ++column) {
            const TerminalStyledCell& cell = row->cells[column];
            if (!isWhitespace(cell) && cell.foregroundSignature) signatures.insert(*cell.foregroundSignature);
        }
        return signatures;
    }
    return {};
}

State openCodeState(const Rows& rows, int cursorRow, int cursorColumn) {
    static const QRegularExpression modeFooter = pattern(R"(\b(?:build|plan)\s*[·|]\s*[a-z0-9])");
    const QString screen = foldedScreenText(rows);
    if (!modeFooter.match(screen).hasMatch()) return State::unavailable;
    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (!cursor) return State::unavailable;
    QString compact;
    for (const QChar character : screen) {
        if (!character.isSpace()) compact.append(character);
    }
    if (compact.toLower().contains(u"askanything...")) return State::empty;
    // The bar down the composer's left side frames it; what is typed starts after it.
    int textStart = 0;
    if (const std::optional<int> first = firstNonWhitespaceColumn(*cursor);
        first && *first < cursorColumn && cursor->cells[*first].character == kOpenCodeFrameBar)
        textStart = *first + 1;
    const std::optional<int> last = lastNonWhitespaceColumn(*cursor);
    if (!last || *last < textStart) return State::empty;
    QString visible;
    for (int column = textStart; column < cursor->cells.size(); ++column) {
        if (!isWhitespace(cursor->cells[column])) visible.append(cursor->cells[column].character);
    }
    if (visible.toLower().startsWith(u"askanything")) return State::empty;
    return *last < cursorColumn ? State::nonEmpty : State::unavailable;
}

// Grok's prompt marker and the border that ends its composer text.
struct GrokFrame {
    int marker = 0;
    int border = 0;
};

std::optional<GrokFrame> grokFrame(const TerminalStyledRow& row) {
    for (int column = 0; column < row.cells.size(); ++column) {
        const QString& character = row.cells[column].character;
        if (character != u">" && character != kClaudeGlyph) continue;
        GrokFrame frame{column, int(row.cells.size())};
        for (int after = column + 1; after < row.cells.size(); ++after) {
            const QString& text = row.cells[after].character;
            if (text.size() == 1 && kGrokBorders.contains(text)) {
                frame.border = after;
                break;
            }
        }
        return frame;
    }
    return std::nullopt;
}

State grokState(const Rows& rows, int cursorRow, int cursorColumn) {
    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (!cursor || cursor->cells.isEmpty()) return State::unavailable;
    const std::optional<GrokFrame> frame = grokFrame(*cursor);
    if (!frame) return State::unavailable;
    const QList<int> inside = visibleColumns(*cursor, frame->marker, frame->border);
    if (inside.isEmpty()) return State::empty;
    return inside.last() < cursorColumn && cursorColumn <= frame->border ? State::nonEmpty : State::unavailable;
}

QList<TerminalComposerCellSpan> grokDraftSpans(const Rows& rows, int cursorRow, int cursorColumn) {
    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (!cursor) return {};
    const std::optional<GrokFrame> frame = grokFrame(*cursor);
    if (!frame) return {};
    const QList<int> inside = visibleColumns(*cursor, frame->marker, frame->border);
    if (inside.isEmpty()) return {};
    if (inside.last() < cursorColumn && cursorColumn <= frame->border)
        return {TerminalComposerCellSpan{cursorRow, {frame->marker + 1, inside.last() + 1}}};
    return {};
}

// Agents without a prompt glyph: their draft is the text on the cursor row.
std::optional<TerminalComposerCellSpan> lineDraftSpan(const Rows& rows, int cursorRow, int cursorColumn) {
    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (!cursor) return std::nullopt;
    const std::optional<int> first = firstNonWhitespaceColumn(*cursor);
    if (!first) return std::nullopt;
    const int last = *lastNonWhitespaceColumn(*cursor);
    if (last + 1 <= cursorColumn) return TerminalComposerCellSpan{cursorRow, {*first, last + 1}};
    return std::nullopt;
}

bool isPlaceholderStyled(const TerminalStyledCell& cell, const TerminalStyledCell& glyph) {
    return cell.isDim || (cell.foregroundSignature && glyph.foregroundSignature &&
                          cell.foregroundSignature != glyph.foregroundSignature);
}

State claudeState(const Rows& rows, int cursorRow, int cursorColumn) {
    const TerminalStyledRow* prompt = nullptr;
    int glyph = 0;
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        const std::optional<int> first = firstNonWhitespaceColumn(*row);
        if (first && row->cells[*first].character == kClaudeGlyph) {
            prompt = &*row;
            glyph = *first;
            break;
        }
    }
    if (!prompt) return State::unavailable;
    const QList<int> after = visibleColumns(*prompt, glyph, int(prompt->cells.size()));
    const QSet<QString> hint = foregroundSignatures(kClaudeHint, rows);
    if (!after.isEmpty() && !hint.isEmpty()) {
        const TerminalStyledCell& glyphCell = prompt->cells[glyph];
        const bool placeholder = std::all_of(after.begin(), after.end(), [&](int column) {
            const TerminalStyledCell& cell = prompt->cells[column];
            if (cell.isDim) return true;
            return cell.foregroundSignature && hint.contains(*cell.foregroundSignature) &&
                   (!glyphCell.foregroundSignature || cell.foregroundSignature != glyphCell.foregroundSignature);
        });
        // Text after the glyph in the hint's grey is a suggestion, not a draft.
        if (placeholder) return State::empty;
    }
    if (prompt->row != cursorRow) return State::unavailable;
    if (cursorColumn == glyph + 2) return State::empty;
    if (after.isEmpty()) return State::unavailable;
    return after.last() < cursorColumn ? State::nonEmpty : State::unavailable;
}

struct CodexCandidate {
    const TerminalStyledRow* row = nullptr;
    int glyphColumn = 0;
    QList<int> visibleAfterGlyph;
    bool suggestionIsVisuallyMuted = true;
};

QList<CodexCandidate> codexCandidates(const Rows& rows) {
    const QSet<QString> glyphs = TerminalPromptGlyphPolicy::glyphs(AgentKind::codex);
    QList<CodexCandidate> candidates;
    for (const TerminalStyledRow& row : rows) {
        if (row.isWrappedContinuation) continue;
        const std::optional<int> first = firstNonWhitespaceColumn(row);
        if (!first || !holdsAny(row, *first, glyphs)) continue;
        CodexCandidate candidate{&row, *first, visibleColumns(row, *first, int(row.cells.size())), true};
        for (int column : candidate.visibleAfterGlyph) {
            if (!isPlaceholderStyled(row.cells[column], row.cells[*first])) candidate.suggestionIsVisuallyMuted = false;
        }
        candidates.append(candidate);
    }
    return candidates;
}

// Codex composer text without a glyph (the later rows of a long draft), proven
// by Codex's status line just below the composer.
std::optional<QList<TerminalComposerCellSpan>> codexBareDraftSpans(const Rows& rows, int cursorRow, int cursorColumn) {
    static const QRegularExpression statusLine =
        pattern(R"(\b(?:gpt|o)[a-z0-9._-]*-[a-z0-9][a-z0-9._-]*(?:\s+[a-z0-9._-]+){0,4}\s*[·|]\s*(?:~|/))");
    const QSet<QString> glyphs = TerminalPromptGlyphPolicy::glyphs(AgentKind::codex);
    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (!cursor) return std::nullopt;
    const std::optional<int> end = lastNonWhitespaceColumn(*cursor);
    if (!end || cursorColumn < *end + 1) return std::nullopt;
    if (holdsAny(*cursor, *firstNonWhitespaceColumn(*cursor), glyphs)) return std::nullopt;

    std::optional<int> status;
    for (const int number : {cursorRow + 2, cursorRow + 3}) {
        const TerminalStyledRow* row = findRow(rows, number);
        if (row && statusLine.match(TerminalReadinessPolicy::normalized(rowText(*row))).hasMatch()) {
            status = number;
            break;
        }
    }
    if (!status) return std::nullopt;
    for (int number = cursorRow + 1; number < *status; ++number) {
        const TerminalStyledRow* between = findRow(rows, number);
        if (!between || firstNonWhitespaceColumn(*between)) return std::nullopt;
    }
    const auto chain = lineChain(rows, *cursor);
    if (!chain) return std::nullopt;
    const std::optional<int> lead = firstNonWhitespaceColumn(*chain->first());
    if (!lead || holdsAny(*chain->first(), *lead, glyphs)) return std::nullopt;
    QList<TerminalComposerCellSpan> spans;
    for (const TerminalStyledRow* row : *chain) {
        const std::optional<int> first = firstNonWhitespaceColumn(*row);
        if (first) spans.append(TerminalComposerCellSpan{row->row, {*first, *lastNonWhitespaceColumn(*row) + 1}});
    }
    return spans;
}

State codexState(const Rows& rows, int cursorRow, int cursorColumn) {
    const QList<CodexCandidate> candidates = codexCandidates(rows);
    const CodexCandidate* onCursor = nullptr;
    for (const CodexCandidate& candidate : candidates) {
        if (candidate.row->row == cursorRow) onCursor = &candidate;
    }
    if (onCursor) {
        if (onCursor->glyphColumn >= cursorColumn) return State::unavailable;
        const QList<int>& after = onCursor->visibleAfterGlyph;
        if (onCursor->suggestionIsVisuallyMuted) {
            if (after.isEmpty()) return State::empty;
            // A suggestion starts at the cursor; one left of it may be typed text.
            return after.first() < cursorColumn ? State::unavailable : State::empty;
        }
        if (after.isEmpty()) return State::unavailable;
        return after.last() < cursorColumn ? State::nonEmpty : State::unavailable;
    }

    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (cursor && cursor->isWrappedContinuation) {
        const std::optional<int> last = lastNonWhitespaceColumn(*cursor);
        if (!last || cursorColumn <= *last) return State::unavailable;
        const auto chain = lineChain(rows, *cursor);
        if (!chain) return State::unavailable;
        const CodexCandidate* lineCandidate = nullptr;
        for (const CodexCandidate& candidate : candidates) {
            if (candidate.row == chain->first()) {
                lineCandidate = &candidate;
                break;
            }
        }
        if (!lineCandidate) return State::unavailable;
        const CodexCandidate* nearest = nullptr;
        for (auto candidate = candidates.crbegin(); candidate != candidates.crend(); ++candidate) {
            if (candidate->row->row <= cursorRow) {
                nearest = &*candidate;
                break;
            }
        }
        if (nearest != lineCandidate) return State::unavailable;
        if (lineCandidate->visibleAfterGlyph.isEmpty() || lineCandidate->suggestionIsVisuallyMuted)
            return State::unavailable;
        return State::nonEmpty;
    }

    if (codexBareDraftSpans(rows, cursorRow, cursorColumn)) return State::nonEmpty;
    // The cursor sits above Codex's own composer, which shows only its suggestion.
    const CodexCandidate* below = nullptr;
    int belowCount = 0;
    for (const CodexCandidate& candidate : candidates) {
        if (candidate.row->row > cursorRow && !candidate.visibleAfterGlyph.isEmpty() &&
            candidate.suggestionIsVisuallyMuted) {
            below = &candidate;
            ++belowCount;
        }
    }
    if (belowCount == 1 && below->row == candidates.last().row) {
        const std::optional<int> last = cursor ? lastNonWhitespaceColumn(*cursor) : std::nullopt;
        if (!last || cursorColumn <= *last) return State::unavailable;
        return State::empty;
    }
    return State::unavailable;
}

QList<TerminalComposerCellSpan> lineDraftSpans(const Rows& rows, int cursorRow, int cursorColumn) {
    if (auto span = lineDraftSpan(rows, cursorRow, cursorColumn)) return {*span};
    return {};
}

State placeholderState(const Rows& rows, int cursorRow, int cursorColumn, std::initializer_list<const char*> phrases) {
    const QString screen = foldedScreenText(rows);
    for (const char* phrase : phrases) {
        if (screen.contains(QString::fromUtf8(phrase))) return State::empty;
    }
    return lineDraftSpan(rows, cursorRow, cursorColumn) ? State::nonEmpty : State::unavailable;
}

State geminiState(const Rows& rows, int cursorRow, int cursorColumn) {
    return placeholderState(rows, cursorRow, cursorColumn, {"type your message", "enter a prompt"});
}

State cursorState(const Rows& rows, int cursorRow, int cursorColumn) {
    return placeholderState(rows, cursorRow, cursorColumn, {"plan, search, build anything", "add a follow-up"});
}

std::optional<QList<TerminalComposerCellSpan>> codexWrappedDraftSpans(const Rows& rows,
                                                                      const TerminalStyledRow& cursor) {
    const auto chain = lineChain(rows, cursor);
    if (!chain || chain->size() < 2) return std::nullopt;
    const TerminalStyledRow& first = *chain->first();
    const std::optional<int> glyph = firstNonWhitespaceColumn(first);
    if (!glyph || !holdsAny(first, *glyph, TerminalPromptGlyphPolicy::glyphs(AgentKind::codex))) return std::nullopt;
    const std::optional<int> firstEnd = lastNonWhitespaceColumn(first);
    if (*firstEnd <= *glyph) return std::nullopt;
    QList<TerminalComposerCellSpan> spans{{first.row, {*glyph + 1, *firstEnd + 1}}};
    for (qsizetype index = 1; index < chain->size(); ++index) {
        const std::optional<int> end = lastNonWhitespaceColumn(*chain->at(index));
        if (!end) return std::nullopt;
        spans.append(TerminalComposerCellSpan{chain->at(index)->row, {0, *end + 1}});
    }
    return spans;
}

// The text after the agent's prompt glyph, on a cursor row that starts its line.
QList<TerminalComposerCellSpan> glyphRowSpans(AgentKind agent, const TerminalStyledRow& cursor) {
    const std::optional<int> glyph = firstNonWhitespaceColumn(cursor);
    if (glyph && holdsAny(cursor, *glyph, TerminalPromptGlyphPolicy::glyphs(agent))) {
        const int end = *lastNonWhitespaceColumn(cursor);
        if (end > *glyph) return {{cursor.row, {*glyph + 1, end + 1}}};
    }
    return {};
}

QList<TerminalComposerCellSpan> claudeDraftSpans(const Rows& rows, int cursorRow, int) {
    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (!cursor || cursor->isWrappedContinuation) return {};
    return glyphRowSpans(AgentKind::claude, *cursor);
}

QList<TerminalComposerCellSpan> codexDraftSpans(const Rows& rows, int cursorRow, int cursorColumn) {
    if (auto spans = codexBareDraftSpans(rows, cursorRow, cursorColumn)) return *spans;
    const TerminalStyledRow* cursor = findRow(rows, cursorRow);
    if (!cursor) return {};
    if (!cursor->isWrappedContinuation) return glyphRowSpans(AgentKind::codex, *cursor);
    if (auto spans = codexWrappedDraftSpans(rows, *cursor)) return *spans;
    return {};
}

}  // namespace

namespace AgentRules {
const AgentEditorRules claude{claudeState, claudeDraftSpans};
const AgentEditorRules codex{codexState, codexDraftSpans};
const AgentEditorRules gemini{geminiState, lineDraftSpans};
const AgentEditorRules opencode{openCodeState, lineDraftSpans};
const AgentEditorRules cursor{cursorState, lineDraftSpans};
const AgentEditorRules grok{grokState, grokDraftSpans};
}  // namespace AgentRules

TerminalEditorContentState contentState(AgentKind agent, const Rows& rows, int cursorRow, int cursorColumn) {
    const AgentEditorRules* rules = agentScreenRules(agent).editorRules;
    return rules ? rules->contentState(rows, cursorRow, cursorColumn) : State::unavailable;
}

TerminalEditorEvidence evidence(AgentKind agent, const Rows& rows, int cursorRow, int cursorColumn) {
    const AgentEditorRules* rules = agentScreenRules(agent).editorRules;
    if (!rules) return {State::unavailable, {}};
    return {rules->contentState(rows, cursorRow, cursorColumn), rules->draftSpans(rows, cursorRow, cursorColumn)};
}

}  // namespace qm::TerminalEditorStylePolicy
