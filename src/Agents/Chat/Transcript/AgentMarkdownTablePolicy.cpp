#include "Agents/Chat/Transcript/AgentMarkdownTablePolicy.h"

#include <algorithm>

#include <QChar>
#include <QString>
#include <QStringView>

#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

// Spaces and tabs: horizontal white space, never a line break.
bool isHorizontalSpace(QChar unit) { return unit == u'\t' || unit.category() == QChar::Separator_Space; }

QStringView trimmedHorizontally(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text[start])) ++start;
    while (end > start && isHorizontalSpace(text[end - 1])) --end;
    return text.sliced(start, end - start);
}

// The cells of one table line; none for a line that is no table line.
std::optional<QStringList> cells(QStringView line) {
    const QStringView trimmed = trimmedHorizontally(line);
    if (!trimmed.contains(u'|')) return std::nullopt;
    QStringList found;
    QString cell;
    bool escaped = false;
    // User-perceived characters: a pipe or backslash that carries a combining mark is
    // neither.
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(trimmed);
    for (qsizetype i = 1; i < boundaries.size(); ++i) {
        const QStringView character = trimmed.sliced(boundaries[i - 1], boundaries[i] - boundaries[i - 1]);
        if (escaped) {
            // The backslash stays so that the inline renderer still sees the escape.
            cell += u'\\';
            cell += character;
            escaped = false;
        } else if (character == u"\\") {
            escaped = true;
        } else if (character == u"|") {
            found.append(trimmedHorizontally(cell).toString());
            cell.clear();
        } else {
            cell += character;
        }
    }
    if (escaped) cell += u'\\';
    found.append(trimmedHorizontally(cell).toString());
    if (found.first().isEmpty() && trimmed.startsWith(u'|')) found.removeFirst();
    if (!found.isEmpty() && found.last().isEmpty() && trimmed.endsWith(u'|')) found.removeLast();
    if (found.size() < 2) return std::nullopt;
    return found;
}

// Three or more dashes between optional colons.
bool isSeparatorCell(QStringView cell) {
    qsizetype start = 0;
    qsizetype end = cell.size();
    while (start < end && cell[start] == u':') ++start;
    while (end > start && cell[end - 1] == u':') --end;
    const QStringView dashes = cell.sliced(start, end - start);
    return dashes.size() >= 3 && std::all_of(dashes.begin(), dashes.end(), [](QChar unit) { return unit == u'-'; });
}

}  // namespace

std::optional<AgentMarkdownTablePolicy::Table> AgentMarkdownTablePolicy::table(const QStringList& lines,
                                                                               qsizetype index) {
    if (index < 0 || index + 1 >= lines.size()) return std::nullopt;
    const auto headers = cells(lines[index]);
    if (!headers) return std::nullopt;
    const auto separator = cells(lines[index + 1]);
    if (!separator || separator->size() != headers->size()) return std::nullopt;
    if (!std::all_of(separator->begin(), separator->end(), [](const QString& cell) { return isSeparatorCell(cell); }))
        return std::nullopt;
    Table found{.headers = *headers, .rows = {}, .consumedLines = 2};
    for (qsizetype i = index + 2; i < lines.size(); ++i) {
        auto row = cells(lines[i]);
        if (!row || row->size() != headers->size()) break;
        found.rows.append(std::move(*row));
    }
    found.consumedLines = 2 + found.rows.size();
    return found;
}

}  // namespace qm
