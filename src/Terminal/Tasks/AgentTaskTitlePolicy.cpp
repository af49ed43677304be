#include "Terminal/Tasks/AgentTaskTitlePolicy.h"

#include <QSet>
#include <QStringList>

#include "Foundation/Text/DisplayText.h"

namespace qm::AgentTaskTitlePolicy {
namespace {

constexpr int kMaximumWords = 6;
constexpr qsizetype kMaximumCharacters = 44;

// Stripped from the ends only: quotes, markdown and list marks, end punctuation.
const QString kTrimCharacters = QStringLiteral(" \t\"'`*_#.\u2022-\u2013\u2014:;,!?()[]");

// Answers that name no task.
const QSet<QString> kRejected{
    "",       "keep",       "none",         "n/a",       "na",      "null",    "nil",       "title",       "label",
    "task",   "greeting",   "hello",        "hi",        "hey",     "thanks",  "thank you", "ok",          "okay",
    "agent",  "terminal",   "coding agent", "untitled",  "no task", "unknown", "claude",    "claude code", "codex",
    "gemini", "gemini cli", "opencode",     "open code", "cursor",  "grok",
};

QString trimmed(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && kTrimCharacters.contains(text.at(start))) ++start;
    while (end > start && kTrimCharacters.contains(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QString firstLine(QString answer) {
    answer.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.first();
}

QString withoutLeadIn(const QString& line) {
    const QString lowered = line.toLower();
    for (const QString& leadIn : {QStringLiteral("title:"), QStringLiteral("label:"), QStringLiteral("task:")})
        if (lowered.startsWith(leadIn)) return line.mid(leadIn.size());
    return line;
}

}  // namespace

std::optional<QString> sanitize(const QString& answer) {
    QString title = trimmed(withoutLeadIn(firstLine(answer))).simplified();
    if (title.isEmpty()) return std::nullopt;

    const QStringList words = title.split(QLatin1Char(' '));
    if (words.size() > kMaximumWords) title = words.first(kMaximumWords).join(QLatin1Char(' '));

    const QString cut = DisplayText::leadingGraphemes(title, kMaximumCharacters);
    if (cut.size() < title.size()) {
        const qsizetype lastSpace = cut.lastIndexOf(QLatin1Char(' '));
        title = lastSpace == -1 ? cut : cut.left(lastSpace);
    }

    title = trimmed(title);
    if (kRejected.contains(title.toLower())) return std::nullopt;
    return title;
}

}  // namespace qm::AgentTaskTitlePolicy
