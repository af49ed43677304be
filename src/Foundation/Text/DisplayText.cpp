#include "Foundation/Text/DisplayText.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace qm::DisplayText {
namespace {

bool isZeroWidth(char32_t c) { return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF; }

bool isControlOrBidi(char32_t c) { return QChar::category(c) == QChar::Other_Control || isBidiControl(c); }

QString withoutCharacters(const QString& text, bool (*dropped)(char32_t)) {
    QString kept;
    kept.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4())
        if (!dropped(c)) kept.append(QString::fromUcs4(&c, 1));
    return kept;
}

}  // namespace

bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreakingOrBidiControl(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || isBidiControl(c);
}

QString withoutControlOrBidiCharacters(const QString& text) { return withoutCharacters(text, isControlOrBidi); }

QString withoutHiddenCharacters(const QString& text) {
    return withoutCharacters(text, [](char32_t c) { return isControlOrBidi(c) || isZeroWidth(c); });
}

QString singleLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (isLineBreakingOrBidiControl(c)) {
            line.append(u' ');
        } else {
            line.append(QString::fromUcs4(&c, 1));
        }
    }
    return line;
}

QString folderName(const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    return singleLine(cleaned == QStringLiteral("/") ? cleaned : QFileInfo(cleaned).fileName());
}

QString withControlsShown(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (c != U'\n' && c != U'\t' && isLineBreakingOrBidiControl(c))
            shown += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            shown.append(QString::fromUcs4(&c, 1));
    }
    return shown;
}

QString leadingGraphemes(const QString& text, qsizetype count) {
    if (count <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) return text;
        end = next;
    }
    return text.left(end);
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    // The boundary at the start is not a character.
    return text.isEmpty() ? 0 : count;
}

}  // namespace qm::DisplayText
