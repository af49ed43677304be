#include "ComputerUse/Observation/ComputerControlText.h"

#include <unicode/uchar.h>

#include <QList>

#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlText {
namespace {

constexpr qsizetype kCleanTextCharacters = 180;

bool textScalarIsDropped(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate: return true;
    default: return false;
    }
}

// The text's scalars that `keep` accepts; a lone surrogate is never kept.
template <typename Keep>
QString textScalarsKept(const QString& text, Keep keep) {
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t scalar = QChar::surrogateToUcs4(unit, text.at(i + 1));
            if (keep(scalar)) kept.append(text.mid(i, 2));
            ++i;
        } else if (!unit.isSurrogate() && keep(char32_t(unit.unicode()))) {
            kept.append(unit);
        }
    }
    return kept;
}

}  // namespace

QString prefixCharacters(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    if (boundaries.size() - 1 <= limit) return text;
    return text.left(boundaries.at(limit));
}

QString sanitizedText(const QString& text) {
    const QString kept = textScalarsKept(text, [](char32_t scalar) { return !textScalarIsDropped(scalar); });
    return prefixCharacters(kept.trimmed(), kCleanTextCharacters);
}

QString normalizedIdentity(const QString& text) {
    const QString kept = textScalarsKept(
        text, [](char32_t scalar) { return !u_hasBinaryProperty(UChar32(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); });
    UnicodeText::FoldOptions options;
    options.locale = UnicodeText::FoldLocale::current;
    return UnicodeText::folded(kept, options).trimmed();
}

}  // namespace qm::ComputerControlText
