#include "Terminal/Sessions/Reading/TerminalModalChoicePolicy.h"

#include <algorithm>

#include <QRegularExpression>

#include "Agents/Kinds/AgentProfile.h"

namespace qm::TerminalModalChoicePolicy {

namespace {

// How many rows above the options may hold the question.
constexpr int kQuestionRows = 6;
constexpr qsizetype kQuestionMaximum = 240;
// The card's attention line shows the start of a long question; the model gets it whole.
constexpr qsizetype kReasonQuestionMaximum = 60;

// A dialog's frame around a row: box-drawing bars and corners, and plain bars.
QString unframed(const QString& row) {
    static const QRegularExpression frame(QStringLiteral(R"(^[\s│┃|║╭╮╰╯┌┐└┘─━═]+|[\s│┃|║╭╮╰╯┌┐└┘─━═]+$)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString text = row;
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text.remove(frame);
}

// A dialog's top or bottom edge: a row of a horizontal bar or a corner.
bool isFrameEdge(const QString& row) {
    return std::ranges::any_of(QStringView(u"─━═╭╮╰╯┌┐└┘"), [&row](QChar glyph) { return row.contains(glyph); });
}

struct Option {
    int number = 0;
    bool cursor = false;
    QString text;
};

// "› 1. Try new model", "  2. Use existing model", "❯ 3) No".
std::optional<Option> option(const QString& row) {
    static const QRegularExpression pattern(QStringLiteral(R"(^(?:([›❯>▶▸●])\s*)?(\d{1,2})[.)]\s+(\S.*)$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(unframed(row));
    if (!match.hasMatch()) return std::nullopt;
    return Option{match.captured(2).toInt(), match.hasCaptured(1) && !match.captured(1).isEmpty(),
                  match.captured(3).trimmed()};
}

// The words above `first`, a title and its paragraphs, joined. A dialog's frame, two blank
// rows together or an option of another list end them.
QString questionAbove(const QStringList& rows, qsizetype first) {
    QStringList lines;
    int blanks = 0;
    for (qsizetype index = first - 1; index >= 0 && lines.size() < kQuestionRows; --index) {
        const QString line = unframed(rows.at(index)).simplified();
        if (line.isEmpty()) {
            if (isFrameEdge(rows.at(index)) || (!lines.isEmpty() && ++blanks == 2)) break;
            continue;
        }
        if (option(rows.at(index))) break;
        blanks = 0;
        lines.prepend(line);
    }
    QString question = lines.join(QLatin1Char(' '));
    if (question.size() > kQuestionMaximum) question = question.left(kQuestionMaximum - 1) + QChar(0x2026);
    return question;
}

}  // namespace

std::optional<TerminalModalChoice> read(const QStringList& rows) {
    for (qsizetype start = 0; start < rows.size(); ++start) {
        const std::optional<Option> first = option(rows.at(start));
        if (!first || first->number != 1) continue;
        TerminalModalChoice choice;
        int cursors = 0;
        qsizetype index = start;
        for (int expected = 1; index < rows.size(); ++index) {
            const std::optional<Option> next = option(rows.at(index));
            if (!next) {
                // An indented row under an option is its wrapped text; anything else ends the run.
                if (unframed(rows.at(index)).isEmpty() || !rows.at(index).startsWith(QLatin1Char(' '))) break;
                continue;
            }
            if (next->number != expected) break;
            if (next->cursor) {
                ++cursors;
                choice.selected = int(choice.options.size());
            }
            choice.options.append(next->text);
            ++expected;
        }
        if (choice.options.size() >= 2 && cursors == 1) {
            choice.question = questionAbove(rows, start);
            return choice;
        }
        start = index > start ? index - 1 : start;
    }
    return std::nullopt;
}

QString reason(AgentKind agent, const TerminalModalChoice& choice) {
    QStringList numbered;
    for (qsizetype index = 0; index < choice.options.size(); ++index)
        numbered.append(QString::number(index + 1) + QStringLiteral(". ") + choice.options.at(index));
    QString asked = choice.question;
    if (asked.size() > kReasonQuestionMaximum) asked = asked.left(kReasonQuestionMaximum - 1) + QChar(0x2026);
    if (!asked.isEmpty()) asked = QStringLiteral(" \u201C") + asked + QStringLiteral("\u201D");
    return displayName(agent) + QStringLiteral(" asks") + asked + QStringLiteral(": ") +
           numbered.join(QStringLiteral("; ")) +
           QStringLiteral(". The user chooses in the terminal; nothing is typed into it.");
}

}  // namespace qm::TerminalModalChoicePolicy
