#include <unicode/uchar.h>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

constexpr qsizetype kSanitizedTextCharacters = 180;

// The scalars of the text that pass `keep`; a lone surrogate is offered as itself.
template <typename Keep>
QString cuaDriverTextKeeping(const QString& text, Keep keep) {
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t scalar = QChar::surrogateToUcs4(unit, text.at(i + 1));
            if (keep(scalar)) kept.append(text.mid(i, 2));
            ++i;
        } else if (keep(unit.unicode())) {
            kept.append(unit);
        }
    }
    return kept;
}

}  // namespace

QString ComputerUseDriver::normalizedIdentity(const QString& text) {
    const QString visible = cuaDriverTextKeeping(text, [](char32_t scalar) {
        return !u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    });
    UnicodeText::FoldOptions options;
    options.locale = UnicodeText::FoldLocale::current;
    return UnicodeText::folded(visible, options).trimmed();
}

QString ComputerUseDriver::sanitizedText(const QString& text) {
    const QString kept = cuaDriverTextKeeping(text, [](char32_t scalar) {
        switch (u_charType(static_cast<UChar32>(scalar))) {
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE: return false;
        default: return true;
        }
    });
    const QString trimmed = kept.trimmed();
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(trimmed);
    if (boundaries.size() - 1 <= kSanitizedTextCharacters) return trimmed;
    return trimmed.left(boundaries.at(kSanitizedTextCharacters));
}

}  // namespace qm
