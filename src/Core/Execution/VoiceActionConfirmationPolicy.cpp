#include "Core/Execution/VoiceActionConfirmationPolicy.h"

#include <memory>

#include <QLocale>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qm::VoiceActionConfirmationPolicy {
namespace {

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text, int32_t start, int32_t length) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer() + start), length);
}

// Turkish and Azerbaijani fold I to dotless ı and İ to i; every other locale uses
// the default folding.
bool usesTurkicCaseRules() {
    const auto language = QLocale().language();
    return language == QLocale::Turkish || language == QLocale::Azerbaijani;
}

// A diacritic is a nonspacing mark that modifies a letter (an accent, a dot, a
// cedilla); vowel signs and other marks that carry a script's letters stay.
bool isDiacriticMark(UChar32 c) {
    return u_charType(c) == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC);
}

icu::UnicodeString fold(const QString& utterance) {
    icu::UnicodeString text = toIcu(utterance);
    text.foldCase(usesTurkicCaseRules() ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString decomposed = decompose->normalize(text, status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (!isDiacriticMark(c)) bare.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = compose->normalize(bare, status);
    return U_FAILURE(status) ? bare : composed;
}

// Judged per user-perceived character, by its first code point.
bool isWordCharacter(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

QStringList normalizedWords(const QString& utterance) {
    QString folded = [&] {
        const icu::UnicodeString text = fold(utterance);
        return fromIcu(text, 0, text.length());
    }();
    folded.replace(QChar(0x2019), QLatin1Char('\''));
    folded.replace(QStringLiteral("don't"), QStringLiteral("dont"));

    QStringList words;
    if (folded.isEmpty()) return words;
    const icu::UnicodeString text = toIcu(folded);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return words;
    characters->setText(text);

    int32_t wordStart = -1;
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        if (isWordCharacter(text.char32At(start))) {
            if (wordStart < 0) wordStart = start;
        } else if (wordStart >= 0) {
            words.append(fromIcu(text, wordStart, start - wordStart));
            wordStart = -1;
        }
    }
    if (wordStart >= 0) words.append(fromIcu(text, wordStart, text.length() - wordStart));
    return words;
}

}  // namespace qm::VoiceActionConfirmationPolicy
