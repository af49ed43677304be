#pragma once

#include <QString>
#include <QStringList>

#include "Foundation/Text/UnicodeCategories.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

// Words of short spoken commands: the text folded by case and diacritics and
// lower-cased, every scalar outside the letter, mark and number categories
// read as a space. Unlike UnicodeText::words this looks at every scalar, not
// only at the first of each character.
inline QStringList scalarSeparatedWords(QStringView text, UnicodeText::FoldLocale locale) {
    UnicodeText::FoldOptions options;
    options.locale = locale;
    const QString folded = UnicodeText::folded(text, options);
    QString spaced;
    spaced.reserve(folded.size());
    for (char32_t scalar : folded.toUcs4())
        spaced += UnicodeCategories::isAlphanumeric(scalar) ? QString::fromUcs4(&scalar, 1) : QStringLiteral(" ");
    return spaced.split(u' ', Qt::SkipEmptyParts);
}

}  // namespace qm
