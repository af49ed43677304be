#include "Cognition/Questions/PromptData.h"

#include <QRegularExpression>

#include "Foundation/Text/DisplayText.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::PromptData {
namespace {

bool promptDataDropped(char32_t c) {
    if (c == U'\n' || c == U'\t') return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (DisplayText::isBidiControl(c)) return true;
    // Zero-width characters can split a marker so that it no longer reads as one to
    // a filter while the model still sees it.
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF;
}

}  // namespace

QString cleaned(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        if (!promptDataDropped(c)) out += QString::fromUcs4(&c, 1);
    return out;
}

QString capped(const QString& text, qsizetype count, Keep keep) {
    if (count < 0) return text;
    const QList<qsizetype> bounds = UnicodeText::characterBoundaries(text);
    const qsizetype characters = bounds.size() - 1;
    if (characters <= count) return text;
    if (keep == Keep::first) return text.first(bounds[count]);
    return text.sliced(bounds[characters - count]);
}

QString tagged(const QString& tag, const QString& text, qsizetype cap, Keep keep) {
    QString out = capped(cleaned(text), cap, keep);
    // "<", "＜", "﹤", "‹", "〈", "⟨" then "/", "／", "⁄", "∕", spaces allowed between.
    const QRegularExpression closing(QStringLiteral("[<\\x{FF1C}\\x{FE64}\\x{2039}\\x{3008}\\x{27E8}]\\s*"
                                                    "[/\\x{FF0F}\\x{2044}\\x{2215}]\\s*") +
                                         QRegularExpression::escape(tag),
                                     QRegularExpression::CaseInsensitiveOption);
    out.replace(closing, QStringLiteral("&lt;/") + tag);
    return out;
}

QString fenced(const QString& text, qsizetype cap, Keep keep) {
    QStringList rows = capped(cleaned(text), cap, keep).split(QLatin1Char('\n'));
    static const QRegularExpression fence(QStringLiteral("^\\s*-{3,}\\s*$"));
    for (QString& row : rows)
        if (fence.match(row).hasMatch()) row.replace(QLatin1Char('-'), QChar(0x2010));
    return rows.join(QLatin1Char('\n'));
}

QString line(const QString& text, qsizetype cap) {
    QString out = cleaned(text);
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return capped(out, cap, Keep::first);
}

QStringList lines(const QStringList& texts, qsizetype cap) {
    QStringList out;
    out.reserve(texts.size());
    for (const QString& text : texts) out.append(line(text, cap));
    return out;
}

}  // namespace qm::PromptData
